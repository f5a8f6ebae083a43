// The output line reader, driven through real pipes: the test writes what
// an engine would, with pauses where a read must end, and reads back what
// the prompt handlers wrote to the engine's input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bounded_text.h"
#include "core/line_reader.h"
#include "core/records.h"
#include "engine/prompts.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/launch_helpers.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

namespace {

// Long enough for a blocked reader to have taken the bytes before the next
// write, so that each step arrives as a read of its own.
constexpr int kPause = 80;

struct ReadOutcome {
  int result = 99;
  std::string line;
  bool line_untouched = false;  // the caller's buffer was not written
  std::string printed;
};

// Answers to an engine input that the test reads; with no reader handle,
// every prompt is answered.
PromptAnswers AnswersTo(platform::Handle engine_input) { return {engine_input, nullptr, nullptr, nullptr, false}; }

class LineReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    CopyText(session.auth_username, "alice");
    CopyText(session.auth_password, "secret");
  }

  // One call of the reader on `handle` through this test's carry-over,
  // answering prompts on `answers`.
  ReadOutcome Next(platform::Handle handle) {
    char line[kLineSize];
    std::memset(line, 'Z', sizeof line);
    CaptureStdout();
    ReadOutcome out;
    PromptAnswers to_engine = AnswersTo(answers.write);
    out.result = ReadLineFromStdOut(handle, carry, line, PendingTextHandler{AnswerPrompts, &to_engine});
    out.printed = CapturedStdout();
    out.line_untouched = true;
    for (char c : line) out.line_untouched = out.line_untouched && c == 'Z';
    if (out.result == 1) out.line = std::string(line, strnlen(line, sizeof line));
    return out;
  }
  ReadOutcome Next() { return Next(output.read); }

  // Everything that the prompt handlers wrote to the engine's input.
  std::string Answers() {
    answers.CloseWrite();
    return ReadPipeUntilBroken(answers.read);
  }

  CarryOver carry = {};
  TestPipe output;
  TestPipe answers;
};

// A handle whose reads fail with an error other than a broken pipe: a
// call given it shows whether the reader made a read at all.
platform::Handle const kNoRead = nullptr;

TEST_F(LineReaderTest, LinesOfOneReadComeOutOneACallAndTheLastWithoutARead) {
  ASSERT_TRUE(WriteAll(output.write, "a\r\nb\r\n"));
  ReadOutcome first = Next();
  EXPECT_EQ(first.result, 1);
  EXPECT_EQ(first.line, "a");
  ReadOutcome second = Next(kNoRead);
  EXPECT_EQ(second.result, 1);
  EXPECT_EQ(second.line, "b");
  EXPECT_EQ(second.printed, "");
  // The slot is clear now: the next call reads, with the slot-clear message.
  ReadOutcome third = Next(kNoRead);
  EXPECT_EQ(third.result, -1);
  EXPECT_TRUE(third.line_untouched);
  EXPECT_EQ(third.printed, ConsoleText("Error: error reading from pipe int ReadLineFromStdOut()\n"));
}

TEST_F(LineReaderTest, ANewlineAtTheEndOfAReadLeavesEmptyTextPending) {
  ASSERT_TRUE(WriteAll(output.write, "a\r\n"));
  EXPECT_EQ(Next().line, "a");
  ReadOutcome failed = Next(kNoRead);
  EXPECT_EQ(failed.result, -1);
  EXPECT_TRUE(failed.line_untouched);
  EXPECT_EQ(failed.printed, ConsoleText("Error: error reading from pipe in ReadLineFromStdOut()\n"));
  // The failed read left the slot as it was.
  ASSERT_TRUE(WriteAll(output.write, "next\n"));
  EXPECT_EQ(Next().line, "next");
}

TEST_F(LineReaderTest, TheCarriageReturnRule) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"\r\n", {""}},
      {"\n", {""}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\r\n", {"a\rb"}},
      {"\r\r\n\r\n", {"\r", ""}},
      {"no return\nx\r\n", {"no return", "x"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteAll(output.write, c.bytes));
    for (const std::string& expected : c.lines) {
      ReadOutcome out = Next();
      EXPECT_EQ(out.result, 1);
      EXPECT_EQ(out.line, expected) << testing::PrintToString(c.bytes);
    }
  }
}

TEST_F(LineReaderTest, APartialLineIsJoinedToTheReadsThatFollow) {
  ScriptedWriter writer(&output, {{0, "first pa"}, {kPause, "rt\r"}, {kPause, "\nsecond\r\n"}}, false);
  EXPECT_EQ(Next().line, "first part");
  EXPECT_EQ(Next(kNoRead).line, "second");
}

TEST_F(LineReaderTest, EachPromptIsAnsweredBeforeTheNextReadAndNeverReturned) {
  struct Case {
    const char* prompt;
    const char* user;
    const char* password;
    std::string answer;
  } cases[] = {
      {"Enter PEM pass phrase:", "alice", "secret", "\r\n"},
      {"Enter Private Key Password:", "alice", "secret", "\n"},
      {"Enter Auth Username:", "alice", "secret", "alicesecret"},
      {"Enter Auth Username:", "", "", "\n\n"},
      {"Enter Auth Password:", "alice", "secret", ""},
  };
  for (const Case& c : cases) {
    CarryOver own = {};
    TestPipe out;
    TestPipe in;
    CopyText(session.auth_username, c.user);
    CopyText(session.auth_password, c.password);
    // The prompt alone, and then, once it has its answer (a prompt without
    // one: while the reader waits), the next line.
    ScriptedWriter writer(&out, {{0, c.prompt}, {c.answer.empty() ? kPause : 0, "after the prompt\n", c.answer.size()}},
                          false, &in);
    char line[kLineSize];
    PromptAnswers to_engine = AnswersTo(in.write);
    EXPECT_EQ(ReadLineFromStdOut(out.read, own, line, PendingTextHandler{AnswerPrompts, &to_engine}), 1);
    EXPECT_STREQ(line, "after the prompt") << c.prompt;
    writer.Join();
    in.CloseWrite();
    EXPECT_EQ(writer.Answers() + ReadPipeUntilBroken(in.read), c.answer) << c.prompt;
  }
}

TEST_F(LineReaderTest, APromptSplitOverTwoReadsIsSeenWhole) {
  ScriptedWriter writer(&output, {{0, "Enter Auth"}, {kPause, " Username:"}, {0, "next\n", 11}}, false, &answers);
  ReadOutcome out = Next();
  EXPECT_EQ(out.line, "next");
  writer.Join();
  EXPECT_EQ(writer.Answers() + Answers(), "alicesecret");
}

TEST_F(LineReaderTest, APromptBehindLinesOfTheSameReadIsAnsweredWhenItLeadsThePendingText) {
  ScriptedWriter writer(&output, {{0, "one\ntwo\r\nEnter Auth Username:"}, {0, "three\n", 11}}, false, &answers);
  EXPECT_EQ(Next().line, "one");
  EXPECT_EQ(Next(kNoRead).line, "two");
  EXPECT_EQ(Next().line, "three");
  writer.Join();
  EXPECT_EQ(writer.Answers() + Answers(), "alicesecret");
}

// The engine reads its answer at once and goes on writing: what follows the
// prompt in the same read is the start of its next line.
TEST_F(LineReaderTest, TextAfterAPromptInTheSameReadIsKept) {
  ScriptedWriter writer(&output, {{0, "Enter PEM pass phrase:VERIFY OK"}, {0, ": depth=0\n", 2}}, false, &answers);
  EXPECT_EQ(Next().line, "VERIFY OK: depth=0");
  writer.Join();
  EXPECT_EQ(writer.Answers() + Answers(), "\r\n");
}

// Both credential prompts and the lines behind them in the read of a line
// before them (seen from the real engine): the credentials go out once,
// and every line is returned.
TEST_F(LineReaderTest, LinesBehindBothCredentialPromptsInOneReadAreKept) {
  ScriptedWriter writer(&output,
                        {{0, "MANAGEMENT: CMD 'username'\nEnter Auth Username:Enter Auth Password:VERIFY OK\n"
                             "Initialization Sequence Completed\n"}},
                        false);
  EXPECT_EQ(Next().line, "MANAGEMENT: CMD 'username'");
  EXPECT_EQ(Next(kNoRead).line, "VERIFY OK");
  EXPECT_EQ(Next(kNoRead).line, "Initialization Sequence Completed");
  writer.Join();
  EXPECT_EQ(Answers(), "alicesecret");
}

// The engine writes its next lines as soon as it has its answer: the
// prompt may share a read with them, or be completed by the read that
// ends the next line. The prompt is answered and never starts a line.
TEST_F(LineReaderTest, APromptThatSharesAReadWithTheNextLineIsTakenOffIt) {
  struct Case {
    const char* what;
    std::vector<WriteStep> steps;
    const char* first_line;
    const char* answers;
  } cases[] = {
      {"the password prompt and the next line in one read",
       {{0, "Enter Auth Password:2026-12-24 11:03:42 MANAGEMENT: CMD 'password [...]'\n"}},
       "2026-12-24 11:03:42 MANAGEMENT: CMD 'password [...]'", ""},
      {"both credential prompts and the next line in one read",
       {{0, "Enter Auth Username:Enter Auth Password:VERIFY OK\r\nnext\n"}}, "VERIFY OK", "alicesecret"},
      {"a pass phrase prompt and the next line in one read", {{0, "Enter Private Key Password:key loaded\n"}},
       "key loaded", "\n"},
      {"a partial prompt completed by the read that ends the next line",
       {{0, "Enter Auth Pass"}, {kPause, "word:MANAGEMENT: CMD 'password [...]'\n"}},
       "MANAGEMENT: CMD 'password [...]'", ""},
      {"a partial user name prompt completed with the next line",
       {{0, "Enter Auth User"}, {kPause, "name:VERIFY OK\n"}}, "VERIFY OK", "alicesecret"},
  };
  for (const Case& c : cases) {
    TestPipe out;
    TestPipe in;
    CarryOver own = {};
    char line[kLineSize];
    {
      ScriptedWriter writer(&out, c.steps, false);
      PromptAnswers to_engine = AnswersTo(in.write);
      EXPECT_EQ(ReadLineFromStdOut(out.read, own, line, PendingTextHandler{AnswerPrompts, &to_engine}), 1) << c.what;
    }
    EXPECT_STREQ(line, c.first_line) << c.what;
    in.CloseWrite();
    EXPECT_EQ(ReadPipeUntilBroken(in.read), c.answers) << c.what;
  }
}

TEST_F(LineReaderTest, APromptNotAtTheStartOfTheTextIsALine) {
  ASSERT_TRUE(WriteAll(output.write, "x Enter Auth Username:\n"));
  EXPECT_EQ(Next().line, "x Enter Auth Username:");
  EXPECT_EQ(Answers(), "");
}

TEST_F(LineReaderTest, A1023ByteReadWithoutANewlineIsAFullLineThatKeepsItsReturn) {
  std::string full(kLineSize - 2, 'f');
  full += '\r';
  ASSERT_TRUE(WriteAll(output.write, full + "rest\r\n"));
  ReadOutcome out = Next();
  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.line, full);
  // Nothing was kept back: the rest comes with the next read.
  EXPECT_EQ(Next(kNoRead).result, -1);
  EXPECT_EQ(Next().line, "rest");
}

TEST_F(LineReaderTest, PendingTextLimitsTheNextReadSoThatTheLineKeepsWithin1023) {
  // 1000 characters pending: the read asks for 23 bytes, and those 23
  // complete a full line although the '\n' follows at once.
  std::string pending(1000, 'p');
  std::string fill = std::string(22, 'q') + '\r';
  ScriptedWriter writer(&output, {{0, pending}, {kPause, fill + "after\n"}}, false);
  ReadOutcome out = Next();
  EXPECT_EQ(out.line, pending + fill);
  EXPECT_EQ(Next().line, "after");
}

TEST_F(LineReaderTest, SmallerReadsOnPendingTextAreAppendedUntilTheLineIsFull) {
  std::string pending(1000, 'p');
  ScriptedWriter writer(&output, {{0, pending}, {kPause, std::string(10, 'q')}, {kPause, std::string(20, 'r') + "\n"}},
                        false);
  EXPECT_EQ(Next().line, pending + std::string(10, 'q') + std::string(13, 'r'));
  EXPECT_EQ(Next().line, std::string(7, 'r'));
}

TEST_F(LineReaderTest, MegabytesWithoutANewlineComeOutWhole) {
  std::string stream;
  for (int i = 0; stream.size() < 3u * 1024 * 1024; ++i) stream += std::to_string(i) + ',';
  stream += "\r\n";
  ScriptedWriter writer(&output, {{0, stream}}, true);
  std::string joined;
  char line[kLineSize];
  int result;
  size_t lines = 0;
  while ((result = ReadLineFromStdOut(output.read, carry, line, PendingTextHandler{nullptr, nullptr})) == 1) {
    size_t length = strnlen(line, sizeof line);
    EXPECT_LE(length, 1023u);
    joined.append(line, length);
    ++lines;
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(joined, stream.substr(0, stream.size() - 2));
  EXPECT_GT(lines, 3000u);
}

TEST_F(LineReaderTest, NulBytesBecomeQuestionMarksAndLoseNothingBehindThem) {
  ASSERT_TRUE(WriteAll(output.write, std::string("a\0b\n\0\0c\r\n", 9)));
  EXPECT_EQ(Next().line, "a?b");
  EXPECT_EQ(Next(kNoRead).line, "??c");
  // A NUL inside a prompt makes it no prompt.
  ASSERT_TRUE(WriteAll(output.write, std::string("Enter Auth\0Username:\n", 21)));
  EXPECT_EQ(Next().line, "Enter Auth?Username:");
  EXPECT_EQ(Answers(), "");
}

TEST_F(LineReaderTest, ABrokenPipeGivesZeroAndKeepsThePendingTextForTheNextCaller) {
  ASSERT_TRUE(WriteAll(output.write, "whole\npartial"));
  output.CloseWrite();
  EXPECT_EQ(Next().line, "whole");
  ReadOutcome ended = Next();
  EXPECT_EQ(ended.result, 0);
  EXPECT_TRUE(ended.line_untouched);
  EXPECT_EQ(ended.printed, "");
  // Another pipe on the same carry-over goes on from the pending text.
  TestPipe next_engine;
  ASSERT_TRUE(WriteAll(next_engine.write, " text\n"));
  EXPECT_EQ(Next(next_engine.read).line, "partial text");
}

TEST_F(LineReaderTest, ABrokenPipeWithTheSlotClearGivesZero) {
  output.CloseWrite();
  ReadOutcome ended = Next();
  EXPECT_EQ(ended.result, 0);
  EXPECT_TRUE(ended.line_untouched);
  EXPECT_EQ(ended.printed, "");
}

}  // namespace
