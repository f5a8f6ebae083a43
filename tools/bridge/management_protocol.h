// The part of the engine's management protocol that the bridge speaks: the
// engine's requests for credentials (">PASSWORD:Need 'TYPE' ...") and the
// bridge's replies ("username "TYPE" VALUE", "password "TYPE" VALUE").
// Lines end in "\r\n" from the engine and in "\n" from the bridge.
#pragma once

#include <cstddef>

namespace bridge {

constexpr size_t kManagementLineSize = 1024;  // longer lines are cut
constexpr size_t kCredentialTypeSize = 64;

// Bytes from the management connection, cut into lines. It holds one line
// at a time: take each line before adding more bytes.
struct ManagementLines {
  char pending[kManagementLineSize];
  size_t used = 0;
  bool complete = false;  // `pending` holds a whole line
  bool cutting = false;   // the current line was too long: its rest is dropped
};

// Takes bytes up to the end of the next line and returns how many it took
// (0 while a complete line waits to be taken).
size_t AddManagementBytes(ManagementLines* lines, const char* data, size_t size);
// The complete line without its line end. False when there is none.
bool TakeManagementLine(ManagementLines* lines, char* line, size_t size);

// What the engine asks for.
struct CredentialRequest {
  char type[kCredentialTypeSize];  // "Auth", "Private Key", ...
  bool with_username;              // a user name, then a password; else a password only
};

// True for a ">PASSWORD:Need 'TYPE' username/password" or
// ">PASSWORD:Need 'TYPE' password" line (anything after those words, such
// as a static challenge, is ignored).
bool ParseCredentialRequest(const char* line, CredentialRequest* request);

// The reply `command` ("username" or "password") for `type` with `value`,
// both quoted, '\\' and '"' escaped, and "\n". False when it does not fit.
bool FormatCredentialReply(char* reply, size_t size, const char* command, const char* type,
                           const char* value);

}  // namespace bridge
