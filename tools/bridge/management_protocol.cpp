/*
 * Cuts the incoming byte stream into lines, recognises credential requests among them and builds
 * the quoted replies. Adding and taking alternate: a complete line stops AddManagementBytes until
 * TakeManagementLine frees the buffer, so a caller loops over both, moving on by the returned
 * count. Only ManagementLines carries state between calls.
 */
#include "tools/bridge/management_protocol.h"

#include <cstring>

namespace bridge {

size_t AddManagementBytes(ManagementLines* lines, const char* data, size_t size) {
  size_t taken = 0;
  while (taken < size && !lines->complete) {
    char c = data[taken++];
    // Drops the rest of a cut line, its '\n' included, so that the tail is not read as a line of
    // its own. This lasts across calls and after the first part is taken.
    if (lines->cutting) {
      lines->cutting = c != '\n';
      continue;
    }
    if (c == '\n') {
      // The test for '\n' comes before the one for room, so a line of exactly 1023 bytes is
      // complete and not cut.
      lines->complete = true;
    } else if (lines->used == sizeof lines->pending - 1) {
      lines->complete = true;  // a line too long: its first part, the rest dropped
      lines->cutting = true;
    } else {
      lines->pending[lines->used++] = c;
    }
  }
  return taken;
}

bool TakeManagementLine(ManagementLines* lines, char* line, size_t size) {
  if (!lines->complete || size == 0) return false;
  size_t length = lines->used;
  // A '\r' counts as part of the line end only in last place; elsewhere it stays in the text.
  if (length > 0 && lines->pending[length - 1] == '\r') --length;
  if (length > size - 1) length = size - 1;
  std::memcpy(line, lines->pending, length);
  line[length] = '\0';
  lines->used = 0;
  lines->complete = false;
  return true;
}

bool ParseCredentialRequest(const char* line, CredentialRequest* request) {
  static const char kPrefix[] = ">PASSWORD:Need '";
  if (std::strncmp(line, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* type = line + sizeof kPrefix - 1;
  const char* type_end = std::strchr(type, '\'');
  // A type without its closing quote, or an empty one, is no request.
  if (type_end == nullptr || type_end == type) return false;
  size_t type_length = type_end - type;
  if (type_length >= sizeof request->type) return false;

  const char* what = type_end + 1;
  struct Form {
    const char* words;
    bool with_username;
  };
  static const Form kForms[] = {{" username/password", true}, {" password", false}};
  for (const Form& form : kForms) {
    size_t length = std::strlen(form.words);
    if (std::strncmp(what, form.words, length) != 0) continue;
    // The words must end here: " password" followed by a space or nothing matches, " passwords"
    // does not.
    if (what[length] != '\0' && what[length] != ' ') continue;
    std::memcpy(request->type, type, type_length);
    request->type[type_length] = '\0';
    request->with_username = form.with_username;
    return true;
  }
  return false;
}

namespace {

// Appends `text` in double quotes with '\\' and '"' escaped.
bool AppendQuoted(char* out, size_t size, size_t* used, const char* text) {
  // Keeps one byte free for the terminator that FormatCredentialReply writes.
  auto put = [&](char c) {
    if (*used + 1 >= size) return false;
    out[(*used)++] = c;
    return true;
  };
  if (!put('"')) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    // An escaped character takes two bytes: a"b goes out as "a\"b", six bytes with its quotes.
    if ((*p == '\\' || *p == '"') && !put('\\')) return false;
    if (!put(*p)) return false;
  }
  return put('"');
}

bool AppendPlain(char* out, size_t size, size_t* used, const char* text) {
  size_t length = std::strlen(text);
  if (*used + length + 1 > size) return false;
  std::memcpy(out + *used, text, length);
  *used += length;
  return true;
}

}  // namespace

bool FormatCredentialReply(char* reply, size_t size, const char* command, const char* type,
                           const char* value) {
  if (size == 0) return false;
  size_t used = 0;
  bool fits = AppendPlain(reply, size, &used, command) && AppendPlain(reply, size, &used, " ") &&
              AppendQuoted(reply, size, &used, type) && AppendPlain(reply, size, &used, " ") &&
              AppendQuoted(reply, size, &used, value) && AppendPlain(reply, size, &used, "\n");
  // A reply that does not fit becomes an empty string, never a command cut short.
  reply[fits ? used : 0] = '\0';
  return fits;
}

}  // namespace bridge
