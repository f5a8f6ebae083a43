// The prompt handlers on their own: the exact bytes each writes to the
// engine's input, what it leaves of the text, and its failure messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/bounded_text.h"
#include "core/line_reader.h"
#include "engine/prompts.h"
#include "core/records.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/launch_helpers.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

struct HandlerOutcome {
  std::string written;  // what reached the engine's input
  std::string text;     // the text as the handlers left it
  std::string printed;
};

// Runs the three handlers in the reader's order on `text`, for a connection
// whose engine input is a pipe that the test reads (or, with
// `input_works` clear, a handle that takes no write).
HandlerOutcome RunHandlers(const std::string& text, const char* user, const char* password,
                           bool input_works = true) {
  TestPipe input;
  platform::Handle engine_input = input_works ? input.write : nullptr;
  CopyText(session.auth_username, user);
  CopyText(session.auth_password, password);
  char buffer[kLineSize] = {};
  CopyText(buffer, text.c_str());

  CaptureStdout();
  AnswerPrompts(buffer, engine_input);
  HandlerOutcome out;
  out.printed = CapturedStdout();

  input.CloseWrite();
  out.written = ReadPipeUntilBroken(input.read);
  out.text = buffer;
  return out;
}

TEST(Prompts, EachPromptGetsItsAnswerAndIsTakenOffTheText) {
  struct Case {
    const char* text;
    const char* user;
    const char* password;
    std::string written;
    std::string left;
  } cases[] = {
      {"Enter PEM pass phrase:", "alice", "secret", "\r\n", ""},
      {"Enter Private Key Password:", "alice", "secret", "\n", ""},
      {"Enter Auth Username:", "alice", "secret", "alicesecret", ""},
      {"Enter Auth Username:", "", "", "\n\n", ""},
      {"Enter Auth Username:", "", "pw", "\npw", ""},
      {"Enter Auth Username:", "bob", "", "bob\n", ""},
      {"Enter Auth Username:", "line\n", "end\n", "line\nend\n", ""},
      {"Enter Auth Password:", "alice", "secret", "", ""},
      // What follows a prompt stays: the engine's next lines.
      {"Enter Auth Username:more\nlines", "alice", "secret", "alicesecret", "more\nlines"},
      {"Enter Auth Password:VERIFY OK\n", "alice", "secret", "", "VERIFY OK\n"},
      // Two prompts in one text: each gets its answer.
      {"Enter PEM pass phrase:Enter Private Key Password:", "a", "b", "\r\n\n", ""},
      {"Enter Auth Username:Enter Auth Password:", "a", "b", "ab", ""},
  };
  for (const Case& c : cases) {
    HandlerOutcome out = RunHandlers(c.text, c.user, c.password);
    EXPECT_EQ(out.written, c.written) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(out.text, c.left) << c.text;
    EXPECT_EQ(out.printed, "") << c.text;
  }
}

TEST(Prompts, TextThatDoesNotBeginWithAWholePromptIsLeftAlone) {
  const char* texts[] = {"",
                         " Enter Auth Username:",
                         "Enter Auth Usernam",
                         "enter auth username:",
                         "Enter PEM pass phrase",
                         "Enter Private Key Password",
                         "Enter Auth Password",
                         "line\nEnter Auth Username:"};
  for (const char* text : texts) {
    HandlerOutcome out = RunHandlers(text, "alice", "secret");
    EXPECT_EQ(out.written, "") << text;
    EXPECT_EQ(out.text, text);
  }
}

TEST(Prompts, AFailedWritePrintsItsMessageAndThePromptIsTakenOffAllTheSame) {
  struct Case {
    const char* text;
    const char* user;
    const char* password;
    std::string printed;
  } cases[] = {
      {"Enter PEM pass phrase:", "a", "b", "CR -> stdin failed\n"},
      {"Enter Private Key Password:", "a", "b", "CR -> stdin failed!\n"},
      {"Enter Auth Username:", "a", "b", "Error: failed to save the name!\nError: failed to save the psw!\n"},
      {"Enter Auth Username:", "", "", "Error: failed to save \"\n\"\nError: failed to save \"\n\"\n"},
      {"Enter Auth Username:", "a", "", "Error: failed to save the name!\nError: failed to save \"\n\"\n"},
  };
  for (const Case& c : cases) {
    HandlerOutcome out = RunHandlers(c.text, c.user, c.password, false);
    EXPECT_EQ(out.printed, ConsoleText(c.printed)) << c.text;
    EXPECT_EQ(out.text, "") << c.text;
  }
}

}  // namespace
