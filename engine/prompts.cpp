#include "engine/prompts.h"

#include <cstring>

#include "core/bounded_text.h"
#include "core/print_message.h"
#include "core/records.h"

namespace {

bool StartsWith(const char* text, const char* prompt) {
  return std::strncmp(text, prompt, std::strlen(prompt)) == 0;
}

// Takes an answered prompt off the front of the pending text. What the
// engine wrote behind it in the same read stays: an engine that reads its
// answer at once goes on writing, and its next lines may share the read.
void DropPrompt(char* text, const char* prompt) {
  size_t length = std::strlen(prompt);
  std::memmove(text, text + length, std::strlen(text + length) + 1);
}

// One write of `size` bytes to the engine's input. Only the write's
// success counts, not the number of bytes it took.
bool WriteToEngine(platform::Handle engine_input, const char* bytes, size_t size) {
  uint32_t written = 0;
  return platform::write_file(engine_input, bytes, static_cast<uint32_t>(size), &written);
}

// A stored credential as it stands, or "\n" in place of an empty one.
void WriteCredential(platform::Handle engine_input, const char* credential, const char* failure_message) {
  bool ok = credential[0] != '\0' ? WriteToEngine(engine_input, credential, std::strlen(credential))
                                  : WriteToEngine(engine_input, "\n", 1);
  if (!ok) PrintMessage(credential[0] != '\0' ? failure_message : "Error: failed to save \"\n\"");
}

}  // namespace

void AnswerPassphrasePrompt(char* text, platform::Handle engine_input) {
  if (StartsWith(text, "Enter PEM pass phrase:")) {
    if (!WriteToEngine(engine_input, "\r\n", 2)) PrintMessage("CR -> stdin failed");
    DropPrompt(text, "Enter PEM pass phrase:");
  }
  if (StartsWith(text, "Enter Private Key Password:")) {
    if (!WriteToEngine(engine_input, "\n", 1)) PrintMessage("CR -> stdin failed!");
    DropPrompt(text, "Enter Private Key Password:");
  }
}

void AnswerAuthPrompt(char* text, platform::Handle engine_input) {
  if (!StartsWith(text, "Enter Auth Username:")) return;
  char user_name[sizeof Session::auth_username];
  char password[sizeof Session::auth_password];
  CopyCredentials(user_name, password);
  WriteCredential(engine_input, user_name, "Error: failed to save the name!");
  WriteCredential(engine_input, password, "Error: failed to save the psw!");
  WipeText(user_name);
  WipeText(password);
  DropPrompt(text, "Enter Auth Username:");
}

void SkipPasswordPrompt(char* text) {
  if (StartsWith(text, "Enter Auth Password:")) DropPrompt(text, "Enter Auth Password:");
}

void AnswerPrompts(char* text, void* engine_input) {
  AnswerPassphrasePrompt(text, engine_input);
  AnswerAuthPrompt(text, engine_input);
  SkipPasswordPrompt(text);
}
