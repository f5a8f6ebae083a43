#include "engine/line_anchor.h"

#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True when `text` begins with the pattern: 'd' a digit, 'D' a digit or a
// blank (a day of the month below 10), 'a' a letter; any other character
// stands for itself.
bool FitsPattern(const char* text, const char* pattern) {
  for (; *pattern != '\0'; ++text, ++pattern) {
    char c = *text;
    bool fits = *pattern == 'd'   ? IsDigit(c)
                : *pattern == 'D' ? IsDigit(c) || c == ' '
                : *pattern == 'a' ? IsLetter(c)
                                  : c == *pattern;
    if (!fits) return false;
  }
  return true;
}

// The engine's time stamps: 2.5 and later, then the older engines'.
const char* const kStampPatterns[] = {"dddd-dd-dd dd:dd:dd ", "aaa aaa Dd dd:dd:dd dddd "};

bool BeginsWith(const char* message, size_t length, const char* text, size_t text_length) {
  return text_length <= length && std::memcmp(message, text, text_length) == 0;
}

bool BeginsWith(const char* message, size_t length, const char* text) {
  return BeginsWith(message, length, text, std::strlen(text));
}

// "SIGNAME[how,REASON] received, process " and `how_it_ends` closing the
// message; REASON begins with `reason` as a whole word ("" for any).
bool IsSignalLine(const char* message, size_t length, const char* how_it_ends, const char* reason,
                  size_t reason_length) {
  if (!BeginsWith(message, length, "SIG")) return false;
  size_t i = 3;
  while (i < length && ((message[i] >= 'A' && message[i] <= 'Z') || IsDigit(message[i]))) ++i;
  if (i == 3 || i >= length || message[i] != '[') return false;
  const char* inside = message + i + 1;
  const char* end = std::strstr(inside, kSignalEnd);
  if (end == nullptr) return false;
  const char* closing = end + sizeof kSignalEnd - 1;
  if (std::strcmp(closing, how_it_ends) != 0) return false;
  const char* comma = static_cast<const char*>(std::memchr(inside, ',', static_cast<size_t>(end - inside)));
  if (comma == nullptr) return false;
  const char* found = comma + 1;
  size_t found_length = static_cast<size_t>(end - found);
  if (reason_length == 0) return true;
  if (!BeginsWith(found, found_length, reason, reason_length)) return false;
  return found_length == reason_length || found[reason_length] == ' ';
}

// "AUTH: Received control message: AUTH_FAILED", alone or with ",REASON";
// REASON begins with `start` and contains `text`.
bool IsAuthFailedLine(const char* message, size_t length, const EngineLine& row) {
  const size_t fixed = sizeof kAuthFailedStart - 1;
  if (!BeginsWith(message, length, kAuthFailedStart, fixed)) return false;
  if (length == fixed) return row.prefix_length == 0 && row.length == 0;
  if (message[fixed] != ',') return false;
  const char* reason = message + fixed + 1;
  if (!BeginsWith(reason, length - fixed - 1, row.prefix, row.prefix_length)) return false;
  return row.length == 0 || std::strstr(reason, row.text) != nullptr;
}

// "VERIFY ERROR: depth=N, error=" and `text`.
bool IsVerifyError(const char* message, size_t length, const char* text, size_t text_length) {
  const size_t fixed = sizeof kVerifyErrorStart - 1;
  if (!BeginsWith(message, length, kVerifyErrorStart, fixed)) return false;
  size_t i = fixed;
  while (i < length && IsDigit(message[i])) ++i;
  if (i == fixed) return false;
  const char* field = message + i;
  const size_t field_length = sizeof kVerifyErrorField - 1;
  if (!BeginsWith(field, length - i, kVerifyErrorField, field_length)) return false;
  return BeginsWith(field + field_length, length - i - field_length, text, text_length);
}

}  // namespace

const char* MessageOf(const char* line) {
  for (const char* pattern : kStampPatterns) {
    if (!FitsPattern(line, pattern)) continue;
    const char* message = line + std::strlen(pattern);
    // At the higher verbosities the microseconds follow: "us=123456 ".
    if (FitsPattern(message, "us=dddddd ")) message += sizeof "us=dddddd " - 1;
    return message;
  }
  return line;
}

const char* LastPushedOption(const char* message, size_t length, const char* option, size_t option_length) {
  const size_t fixed = sizeof kPushReplyStart - 1;
  if (!BeginsWith(message, length, kPushReplyStart, fixed)) return nullptr;
  const char* last = nullptr;
  const char* end = message + length;
  for (const char* p = message + fixed; p < end;) {
    if (BeginsWith(p, static_cast<size_t>(end - p), option, option_length)) last = p;
    const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return last;
}

bool RowMatches(const EngineLine& row, const char* message, size_t length, const char* online_marker) {
  switch (row.anchor) {
    case Anchor::kStart:
      return BeginsWith(message, length, row.text, row.length);
    case Anchor::kStartContains:
      return BeginsWith(message, length, row.prefix, row.prefix_length) &&
             std::strstr(message + row.prefix_length, row.text) != nullptr;
    case Anchor::kVerifyError:
      return IsVerifyError(message, length, row.text, row.length);
    case Anchor::kSignal:
      return IsSignalLine(message, length, row.prefix, row.text, row.length);
    case Anchor::kAuthFailed:
      return IsAuthFailedLine(message, length, row);
    case Anchor::kPushedOption:
      return LastPushedOption(message, length, row.text, row.length) != nullptr;
    case Anchor::kOnlineMarker:
      // An empty marker (no version probe has chosen one) would match every
      // line and report a tunnel that is not up.
      return online_marker[0] != '\0' && BeginsWith(message, length, online_marker);
  }
  return false;
}
