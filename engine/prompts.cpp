#include "engine/prompts.h"

#include <cstring>

#include "core/print_message.h"
#include "core/records.h"

namespace {

bool StartsWith(const char* text, const char* prompt) {
  return std::strncmp(text, prompt, std::strlen(prompt)) == 0;
}

// One write of `size` bytes to the connection's engine input. Only the
// write's success counts, not the number of bytes it took.
bool WriteToEngine(int index, const char* bytes, size_t size) {
  uint32_t written = 0;
  return platform::write_file(settings.connections[index].hInputWrite, bytes,
                              static_cast<uint32_t>(size), &written);
}

// A stored credential as it stands, or "\n" in place of an empty one.
void WriteCredential(int index, const char* credential, const char* failure_message) {
  bool ok = credential[0] != '\0' ? WriteToEngine(index, credential, std::strlen(credential))
                                  : WriteToEngine(index, "\n", 1);
  if (!ok) PrintMessage(credential[0] != '\0' ? failure_message : "Error: failed to save \"\n\"");
}

}  // namespace

void AnswerPassphrasePrompt(char* text, int index) {
  if (StartsWith(text, "Enter PEM pass phrase:")) {
    if (!WriteToEngine(index, "\r\n", 2)) PrintMessage("CR -> stdin failed");
    text[0] = '\0';
  }
  if (StartsWith(text, "Enter Private Key Password:")) {
    if (!WriteToEngine(index, "\n", 1)) PrintMessage("CR -> stdin failed!");
    text[0] = '\0';
  }
}

void AnswerAuthPrompt(char* text, int index) {
  if (!StartsWith(text, "Enter Auth Username:")) return;
  WriteCredential(index, session.auth_username, "Error: failed to save the name!");
  WriteCredential(index, session.auth_password, "Error: failed to save the psw!");
  text[0] = '\0';
}

void SkipPasswordPrompt(char* text) {
  if (StartsWith(text, "Enter Auth Password:")) text[0] = '\0';
}
