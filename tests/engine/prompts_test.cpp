// The prompt handlers on their own: the exact bytes each writes to the
// engine's input, what it leaves of the text, its failure messages, and
// that an engine which asks again before it has read an answer gets no
// other.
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

  // Without a reader handle every prompt is answered.
  PromptAnswers answers = {engine_input, nullptr, nullptr, nullptr, false};
  CaptureStdout();
  AnswerPrompts(buffer, &answers);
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
      // A prompt repeated with nothing between is taken off whole.
      {"Enter Auth Username:Enter Auth Username:Enter Auth Password:x\n", "a", "b", "abab", "x\n"},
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

// What the engine has read of its input is told by the reader handle that
// the run keeps on it. Each case: a first prompt, whether the engine reads
// its answer, and what comes next.
TEST(Prompts, AnEngineThatAsksBeforeReadingTheLastAnswerGetsNoOther) {
  struct Case {
    const char* what;
    const char* first;
    bool engine_reads;
    const char* next;
    std::string written;  // everything that reached the engine's input
    int told;             // calls of asks_without_reading
  } cases[] = {
      {"asked again after reading", "Enter Auth Username:", true, "Enter Auth Username:", "alicesecretalicesecret", 0},
      {"asked again unread", "Enter Auth Username:", false, "Enter Auth Username:", "alicesecret", 1},
      {"pass phrase unread", "Enter PEM pass phrase:", false, "Enter Private Key Password:", "\r\n", 1},
      {"key password unread", "Enter Private Key Password:", false, "Enter PEM pass phrase:", "\n", 1},
      {"pass phrase, then login", "Enter PEM pass phrase:", true, "Enter Auth Username:", "\r\nalicesecret", 0},
      {"the password prompt asks nothing", "Enter Auth Username:", false, "Enter Auth Password:", "alicesecret", 0},
      {"a flood in one text", "Enter Auth Username:", false,
       "Enter Auth Username:Enter Auth Username:Enter PEM pass phrase:Enter Auth Username:", "alicesecret", 1},
  };
  for (const Case& c : cases) {
    TestPipe input;
    CopyText(session.auth_username, "alice");
    CopyText(session.auth_password, "secret");
    int told = 0;
    PromptAnswers answers = {input.write, input.read, [](void* owner) { ++*static_cast<int*>(owner); }, &told,
                             false};
    std::string read_by_engine;
    char text[kLineSize] = {};
    CopyText(text, c.first);
    AnswerPrompts(text, &answers);
    if (c.engine_reads) {
      uint32_t unread = 0;
      ASSERT_TRUE(platform::pipe_unread_bytes(input.read, &unread)) << c.what;
      ASSERT_GT(unread, 0u) << c.what;
      char bytes[64];
      uint32_t got = 0;
      ASSERT_TRUE(platform::read_file(input.read, bytes, unread, &got)) << c.what;
      read_by_engine.assign(bytes, got);
    }
    CopyText(text, c.next);
    CaptureStdout();
    AnswerPrompts(text, &answers);
    EXPECT_EQ(CapturedStdout(), "") << c.what;
    EXPECT_STREQ(text, "") << c.what << ": every prompt is taken off, answered or not";
    // A later prompt gets nothing either, and the run is not told again.
    CopyText(text, "Enter Auth Username:");
    if (c.told != 0) AnswerPrompts(text, &answers);
    EXPECT_EQ(told, c.told) << c.what;
    input.CloseWrite();
    EXPECT_EQ(read_by_engine + ReadPipeUntilBroken(input.read), c.written) << c.what;
  }
}

}  // namespace
