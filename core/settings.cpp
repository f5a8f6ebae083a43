#include "core/settings.h"

#include "core/bounded_text.h"
#include "core/fixed_names.h"
#include "core/print_message.h"
#include "core/records.h"

int32_t DecimalValue(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Capping after each digit keeps the 64-bit value from overflowing, however long the text is.
    if (value > INT64_C(0x80000000)) value = INT64_C(0x80000000);  // saturate
  }
  if (negative) value = -value;
  // The cap is 2147483648, so a negative result fits down to -2147483648, while a positive one
  // still has to drop to 2147483647.
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

int LoadTimeout(char (&text_field)[4], int32_t& value, const char* text,
                const char* range_message) {
  CopyText(text_field, text);
  // Parses the field, not `text`: only three characters fit, so "1000" becomes "100" and is
  // refused.
  value = DecimalValue(text_field);
  if (value < 0 || value > 99) {
    PrintMessage(range_message);
    return 0;
  }
  return 1;
}

int get_file_path() {
  CopyText(settings.config_dir, kConfigFolder);
  CopyText(settings.ext_string, kConfigExtension);
  CopyText(settings.exe_path, kEngineProgram);
  CopyText(settings.log_dir, kLogFolder);
  CopyText(settings.priority_string, kEnginePriorityName);

  if (!LoadTimeout(settings.connectscript_timeout_text, settings.connectscript_timeout, "15",
                   "Error: 0 <= connectscript_timeout <= 99 in get-file_path()"))
    return 0;
  if (!LoadTimeout(settings.disconnectscript_timeout_text, settings.disconnectscript_timeout, "10",
                   "Error: 0 <= disconnectscript_timeout <= 99 in get-file_path()"))
    return 0;
  if (!LoadTimeout(settings.preconnectscript_timeout_text, settings.preconnectscript_timeout, "10",
                   "Error: 0 <= preconnectscript_timeout <= 99 in get-file_path()"))
    return 0;
  return 1;
}
