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
// success counts, not the number of bytes it took. Returns 1, or 0 after
// printing `failure_message`.
int WriteToEngine(platform::Handle engine_input, const char* bytes, size_t size, const char* failure_message) {
  uint32_t written = 0;
  if (platform::write_file(engine_input, bytes, static_cast<uint32_t>(size), &written)) return 1;
  PrintMessage(failure_message);
  return 0;
}

// A stored credential as it stands, or "\n" in place of an empty one.
// Returns 1, or 0 after printing `failure_message` (or the empty one's).
int WriteCredential(platform::Handle engine_input, const char* credential, const char* failure_message) {
  if (credential[0] == '\0') return WriteToEngine(engine_input, "\n", 1, "Error: failed to save \"\n\"");
  return WriteToEngine(engine_input, credential, std::strlen(credential), failure_message);
}

// True when the prompt at hand may be answered: the engine has read every
// answer written so far. Where that cannot be told, it may.
bool MayAnswer(PromptAnswers& answers) {
  if (answers.engine_not_reading) return false;
  uint32_t unread = 0;
  if (answers.engine_input_reader == nullptr || !platform::pipe_unread_bytes(answers.engine_input_reader, &unread) ||
      unread == 0)
    return true;
  answers.engine_not_reading = true;
  if (answers.asks_without_reading != nullptr) answers.asks_without_reading(answers.owner);
  return false;
}

}  // namespace

void AnswerPassphrasePrompt(char* text, PromptAnswers& answers) {
  if (StartsWith(text, "Enter PEM pass phrase:")) {
    if (MayAnswer(answers)) WriteToEngine(answers.engine_input, "\r\n", 2, "CR -> stdin failed");
    DropPrompt(text, "Enter PEM pass phrase:");
  }
  if (StartsWith(text, "Enter Private Key Password:")) {
    if (MayAnswer(answers)) WriteToEngine(answers.engine_input, "\n", 1, "CR -> stdin failed!");
    DropPrompt(text, "Enter Private Key Password:");
  }
}

void AnswerAuthPrompt(char* text, PromptAnswers& answers) {
  if (!StartsWith(text, "Enter Auth Username:")) return;
  if (MayAnswer(answers)) {
    char user_name[sizeof Session::auth_username];
    char password[sizeof Session::auth_password];
    CopyCredentials(user_name, password);
    WriteCredential(answers.engine_input, user_name, "Error: failed to save the name!");
    WriteCredential(answers.engine_input, password, "Error: failed to save the psw!");
    WipeText(user_name);
    WipeText(password);
  }
  DropPrompt(text, "Enter Auth Username:");
}

void SkipPasswordPrompt(char* text) {
  if (StartsWith(text, "Enter Auth Password:")) DropPrompt(text, "Enter Auth Password:");
}

void AnswerPrompts(char* text, void* answers) {
  PromptAnswers& run_answers = *static_cast<PromptAnswers*>(answers);
  // Prompts that follow each other with nothing between are all taken
  // off: a repeated prompt is never handed out as a line.
  size_t length;
  do {
    length = std::strlen(text);
    AnswerPassphrasePrompt(text, run_answers);
    AnswerAuthPrompt(text, run_answers);
    SkipPasswordPrompt(text);
  } while (std::strlen(text) != length);
}
