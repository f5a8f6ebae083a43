// The bridge's parts that need no process: answers, the management
// protocol, the prompt relay, the output relay and the engine's discovery.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/bridge/answers.h"
#include "tools/bridge/management_protocol.h"
#include "tools/bridge/output_relay.h"
#include "tools/bridge/prompt_relay.h"
#include "tools/bridge/real_engine.h"

namespace fs = std::filesystem;

namespace {

using bridge::AnswerQueue;

// The queue is static and outlives the call, so it is cleared first; answers left by an earlier
// call would otherwise come out here. All reads are queued before the first answer is taken.
std::vector<std::string> AnswersOf(const std::vector<std::string>& reads) {
  static AnswerQueue queue;
  bridge::ClearAnswers(&queue);
  for (const std::string& read : reads) bridge::AddRead(&queue, read.data(), read.size());
  std::vector<std::string> answers;
  char answer[bridge::kAnswerSize];
  while (bridge::TakeAnswer(&queue, answer, sizeof answer)) answers.push_back(answer);
  return answers;
}

// A line end closes an answer, and so does the end of a read: "alice\nsecret" in one read gives
// two answers, while "alice\n" gives one, with no empty answer behind it. A '\r' in front of the
// '\n' is not part of the answer.
TEST(BridgeAnswers, EachReadOrLineIsOneAnswer) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {{"alice", "secret"}, {"alice", "secret"}},         // the plug-in's two writes
      {{"alice\n", "secret\n"}, {"alice", "secret"}},     // texts with line ends
      {{"alice\nsecret\n"}, {"alice", "secret"}},         // ... that came in one read
      {{"alice\r\n", "secret\r\n"}, {"alice", "secret"}},
      {{"\n", "\n"}, {"", ""}},                           // empty credentials
      {{"\n\n"}, {"", ""}},
      {{"\r\n"}, {""}},                                   // a pass phrase answer
      {{"alice\nsecret"}, {"alice", "secret"}},           // a read ends the last one
      {{"a b\"c\\d"}, {"a b\"c\\d"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnswersOf(c.reads), c.answers) << "first read: " << (c.reads.empty() ? "" : c.reads[0]);
  }
}

TEST(BridgeAnswers, LongAnswersAreCutAndAFullQueueDropsNewOnes) {
  std::string long_answer(600, 'x');
  // One byte of kAnswerSize goes to the terminator, so the 600 characters come back as kAnswerSize
  // - 1, and the cut part does not turn up as a second answer.
  EXPECT_EQ(AnswersOf({long_answer}), std::vector<std::string>{std::string(bridge::kAnswerSize - 1, 'x')});

  static AnswerQueue queue;
  bridge::ClearAnswers(&queue);
  // Two reads more than the queue holds. Both are counted in dropped, and the first answer out is
  // still "0": a full queue keeps its oldest answers rather than making room.
  for (size_t i = 0; i < bridge::kMaxQueuedAnswers + 2; ++i) {
    std::string read = std::to_string(i);
    bridge::AddRead(&queue, read.data(), read.size());
  }
  EXPECT_EQ(queue.dropped, 2u);
  char answer[bridge::kAnswerSize];
  ASSERT_TRUE(bridge::TakeAnswer(&queue, answer, sizeof answer));
  EXPECT_STREQ(answer, "0");
}

TEST(BridgeAnswers, ATakenAnswerIsWipedFromTheQueue) {
  static AnswerQueue queue;
  bridge::ClearAnswers(&queue);
  bridge::AddRead(&queue, "hunter2", 7);
  // The slot's address is noted before the answer is taken, so that the check below looks at the
  // storage that held the text, wherever queue.first points by then.
  const char* slot = queue.answers[queue.first];
  char answer[bridge::kAnswerSize];
  ASSERT_TRUE(bridge::TakeAnswer(&queue, answer, sizeof answer));
  // Seven bytes are compared by length. A C string comparison would stop at the first zero and
  // miss letters left behind it.
  EXPECT_EQ(std::string(slot, 7), std::string(7, '\0'));
}

// AddManagementBytes returns how many bytes it took, which may be fewer than it was offered.
// Finished lines are therefore taken out after each call, and the rest of the chunk is offered
// again from where it stopped. An unfinished last line is not returned.
std::vector<std::string> ManagementLinesOf(const std::vector<std::string>& chunks) {
  static bridge::ManagementLines lines;
  lines = bridge::ManagementLines{};
  std::vector<std::string> out;
  char line[bridge::kManagementLineSize];
  for (const std::string& chunk : chunks) {
    size_t at = 0;
    while (at < chunk.size()) {
      at += bridge::AddManagementBytes(&lines, chunk.data() + at, chunk.size() - at);
      while (bridge::TakeManagementLine(&lines, line, sizeof line)) out.push_back(line);
    }
  }
  return out;
}

TEST(BridgeManagementLines, LinesAreCutAtTheirEnds) {
  EXPECT_EQ(ManagementLinesOf({">INFO:x\r\n>PASSWORD:Need 'Auth' password\r\n"}),
            (std::vector<std::string>{">INFO:x", ">PASSWORD:Need 'Auth' password"}));
  // The chunks cut a word, and also the line end itself: the '\r' closing ">PASSWORD:a" comes in
  // one chunk and its '\n' in the next. "partial" has no line end, so it gives no line.
  EXPECT_EQ(ManagementLinesOf({">PASS", "WORD:a\r", "\nSUCC", "ESS: b\r\n", "partial"}),
            (std::vector<std::string>{">PASSWORD:a", "SUCCESS: b"}));
  // An overlong line is cut to what fits with its terminator, and its remaining characters are
  // discarded up to the line end. If they were kept, they would come out as a line of their own
  // before "next".
  std::string too_long(3000, 'y');
  std::vector<std::string> lines = ManagementLinesOf({too_long + "\r\nnext\r\n"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(bridge::kManagementLineSize - 1, 'y'));
  EXPECT_EQ(lines[1], "next");
}

// A request needs a non-empty type in closed quotes, followed by "password" or
// "username/password". More text may follow after a space, as with "SC:1,...", but not directly,
// as in "passwords". A quoted type alone is not enough: the failure and success lines have one
// too.
TEST(BridgeManagementProtocol, CredentialRequestsAreRecognised) {
  struct Case {
    const char* line;
    bool request;
    const char* type;
    bool with_username;
  };
  const Case cases[] = {
      {">PASSWORD:Need 'Auth' username/password", true, "Auth", true},
      {">PASSWORD:Need 'Private Key' password", true, "Private Key", false},
      {">PASSWORD:Need 'HTTP Proxy' username/password", true, "HTTP Proxy", true},
      {">PASSWORD:Need 'Auth' username/password SC:1,Enter your token", true, "Auth", true},
      {">PASSWORD:Verification Failed: 'Auth'", false, "", false},
      {">PASSWORD:Need 'Auth' username/passwords", false, "", false},
      {">PASSWORD:Need '' password", false, "", false},
      {">PASSWORD:Need 'Auth password", false, "", false},
      {">PASSWORD:Need 'Auth' ok", false, "", false},
      {">INFO:OpenVPN Management Interface Version 5", false, "", false},
      {"SUCCESS: 'Auth' username entered, but not yet verified", false, "", false},
  };
  for (const Case& c : cases) {
    bridge::CredentialRequest request{};
    ASSERT_EQ(bridge::ParseCredentialRequest(c.line, &request), c.request) << c.line;
    // A refused line has no fields to check, so the empty type and the false in those cases carry
    // no expectation.
    if (!c.request) continue;
    EXPECT_STREQ(request.type, c.type) << c.line;
    EXPECT_EQ(request.with_username, c.with_username) << c.line;
  }
}

// Inside the quotes, a quote and a backslash each get a backslash in front, while a space stays as
// it is. An empty value is still sent as a pair of quotes.
TEST(BridgeManagementProtocol, RepliesQuoteAndEscapeTheirValues) {
  struct Case {
    const char* command;
    const char* type;
    const char* value;
    const char* reply;
  };
  const Case cases[] = {
      {"username", "Auth", "alice", "username \"Auth\" \"alice\"\n"},
      {"password", "Auth", "se cr\"et\\", "password \"Auth\" \"se cr\\\"et\\\\\"\n"},
      {"password", "Private Key", "", "password \"Private Key\" \"\"\n"},
  };
  for (const Case& c : cases) {
    char reply[256];
    ASSERT_TRUE(bridge::FormatCredentialReply(reply, sizeof reply, c.command, c.type, c.value));
    EXPECT_STREQ(reply, c.reply);
  }
  // The whole reply is 24 characters and a terminator, too much for 16 bytes. The call then fails
  // and leaves an empty string, so that no half command can be sent.
  char small[16];
  EXPECT_FALSE(bridge::FormatCredentialReply(small, sizeof small, "username", "Auth", "alice"));
  EXPECT_STREQ(small, "");
}

struct RelayStep {
  bridge::RelayAction action;
  std::string text;
};

// Runs the relay until it has nothing to do, so the result is everything it can do before a new
// answer or an acknowledgement arrives. Each step copies the text, because the next call writes to
// the same buffer.
std::vector<RelayStep> DrainRelay(bridge::PromptRelay* relay, AnswerQueue* answers) {
  std::vector<RelayStep> steps;
  char text[bridge::kManagementLineSize];
  for (bridge::RelayAction a; (a = bridge::NextRelayAction(relay, answers, text, sizeof text)) !=
                              bridge::RelayAction::kNone;)
    steps.push_back({a, text});
  return steps;
}

// EXPECT_EQ on vectors of steps needs this comparison, and googletest finds PrintTo by its name;
// without it, a failed check would show the steps as raw bytes.
bool operator==(const RelayStep& a, const RelayStep& b) { return a.action == b.action && a.text == b.text; }
void PrintTo(const RelayStep& s, std::ostream* os) { *os << static_cast<int>(s.action) << " '" << s.text << "'"; }

using bridge::RelayAction;

// A relay that has started on the engine's request line; the plug-in's
// answers come through `answers` (static: the queue is large).
class BridgePromptRelay : public testing::Test {
 protected:
  // The assertion in here ends only this function, so tests call it inside
  // ASSERT_NO_FATAL_FAILURE; otherwise they would go on with a relay that was never started.
  void StartOn(const char* request_line) {
    bridge::ClearAnswers(&answers);
    bridge::CredentialRequest request{};
    ASSERT_TRUE(bridge::ParseCredentialRequest(request_line, &request)) << request_line;
    bridge::StartRequest(&relay, request);
  }

  // The relay writes the request's last prompt and sends its answer; once
  // the engine has taken that, the relay has nothing more to do.
  void ExpectLastPromptAndReply(const char* prompt, const char* reply) {
    // The answer must be queued before this is called: only then do the prompt and the reply come
    // out of a single drain.
    EXPECT_EQ(DrainRelay(&relay, &answers),
              (std::vector<RelayStep>{{RelayAction::kWritePrompt, prompt}, {RelayAction::kSendReply, reply}}));
    bridge::AcknowledgeReply(&relay);
    EXPECT_TRUE(DrainRelay(&relay, &answers).empty());
  }

  // Shared by the tests of this fixture, unlike the relay, which is new for each; StartOn empties
  // it.
  static AnswerQueue answers;
  bridge::PromptRelay relay;
};
AnswerQueue BridgePromptRelay::answers;

TEST_F(BridgePromptRelay, UserNameAndPasswordAreAskedOneAfterTheOther) {
  ASSERT_NO_FATAL_FAILURE(StartOn(">PASSWORD:Need 'Auth' username/password"));

  // No answer yet: only the first prompt.
  EXPECT_EQ(DrainRelay(&relay, &answers),
            (std::vector<RelayStep>{{RelayAction::kWritePrompt, "Enter Auth Username:"}}));
  // Both answers at once, as the plug-in writes them: the user name goes,
  // and the password prompt waits until the engine has taken it.
  bridge::AddRead(&answers, "alice", 5);
  bridge::AddRead(&answers, "secret", 6);
  EXPECT_EQ(DrainRelay(&relay, &answers),
            (std::vector<RelayStep>{{RelayAction::kSendReply, "username \"Auth\" \"alice\"\n"}}));
  // "secret" is already queued here, so the empty result shows that the relay is waiting for the
  // engine's acknowledgement and not for an answer.
  EXPECT_TRUE(DrainRelay(&relay, &answers).empty());
  bridge::AcknowledgeReply(&relay);
  ExpectLastPromptAndReply("Enter Auth Password:", "password \"Auth\" \"secret\"\n");
}

TEST_F(BridgePromptRelay, APasswordRequestHasOnePrompt) {
  ASSERT_NO_FATAL_FAILURE(StartOn(">PASSWORD:Need 'Private Key' password"));
  bridge::AddRead(&answers, "\n", 1);  // the plug-in's empty pass phrase
  // With no user name to ask for, the first prompt is also the last. The lone '\n' counts as one
  // empty answer, so an empty quoted value is sent.
  ExpectLastPromptAndReply("Enter Private Key Password:", "password \"Private Key\" \"\"\n");
}

// The word has to start the line: ">INFO:SUCCESS:" contains it and is no result. An error counts
// as a result just as a success does.
TEST_F(BridgePromptRelay, CommandResultsAreTheEnginesAcknowledgements) {
  EXPECT_TRUE(bridge::IsCommandResult("SUCCESS: 'Auth' username entered, but not yet verified"));
  EXPECT_TRUE(bridge::IsCommandResult("ERROR: unknown command"));
  EXPECT_FALSE(bridge::IsCommandResult(">PASSWORD:Need 'Auth' username/password"));
  EXPECT_FALSE(bridge::IsCommandResult(">INFO:SUCCESS:"));
}

// The sink given to the output relay; context is the string that collects the pieces, so the tests
// see the joined text and not where it was cut.
void AppendTo(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
}

// Without flush, text behind the last line end stays in the relay and is missing from the result,
// as "rest" is in the cases below.
std::string RelayedOutput(const std::vector<std::string>& reads, bool flush) {
  static bridge::OutputRelay relay;
  relay = bridge::OutputRelay{};
  std::string out;
  for (const std::string& read : reads) bridge::RelayOutput(&relay, read.data(), read.size(), AppendTo, &out);
  if (flush) bridge::FlushOutput(&relay, AppendTo, &out);
  return out;
}

// Masking replaces only the command's arguments; the text before them, the closing quote and the
// line end stay. With the command split as "user" and "name", neither read shows it whole, so the
// relay has to join reads before it looks.
TEST(BridgeOutputRelay, LinesPassAsWrittenAndTheUserNameCommandIsMasked) {
  struct Case {
    std::vector<std::string> reads;
    bool flush;
    std::string out;
  };
  const Case cases[] = {
      {{"one\r\ntwo\n"}, false, "one\r\ntwo\n"},
      {{"par", "tial line\n", "rest"}, false, "partial line\n"},
      {{"no line end"}, true, "no line end"},
      {{"t MANAGEMENT: CMD 'username \"Auth\" \"alice\"'\n"}, false, "t MANAGEMENT: CMD 'username [...]'\n"},
      {{"t MANAGEMENT: CMD 'user", "name \"Auth\" \"alice\"'\r\n"}, false, "t MANAGEMENT: CMD 'username [...]'\r\n"},
      {{"t MANAGEMENT: CMD 'password [...]'\n"}, false, "t MANAGEMENT: CMD 'password [...]'\n"},
      {{"t MANAGEMENT: CMD 'username \"Auth\" \"alice\"'"}, true, "t MANAGEMENT: CMD 'username [...]'"},
  };
  for (const Case& c : cases) EXPECT_EQ(RelayedOutput(c.reads, c.flush), c.out) << c.reads[0];
  // A line longer than the relay holds passes whole, in pieces.
  std::string long_line(bridge::kOutputLineSize * 2 + 10, 'z');
  // Ten characters more than two full line sizes: joined again, the pieces must give every
  // character once and the line end once.
  EXPECT_EQ(RelayedOutput({long_line + "\n"}, false), long_line + "\n");
}

// Gives each test an empty folder tree, named after the process id so that test processes running
// side by side do not share it. The current folder is saved because a test changes it to try
// relative PATH entries.
class BridgeRealEngine : public testing::Test {
 protected:
  void SetUp() override {
    previous = fs::current_path();
    root = fs::temp_directory_path() / ("kavo-engine-path-" + std::to_string(getpid()));
    fs::remove_all(root);
    for (const char* d : {"relative/bin", "abs1", "abs2"}) fs::create_directories(root / d);
  }
  void TearDown() override {
    // The test may have left the current folder inside the tree. It is restored before the tree is
    // removed, since the next SetUp could not read a current folder that no longer exists.
    fs::current_path(previous);
    fs::remove_all(root);
  }
  void Program(const fs::path& path, fs::perms perms) {
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, perms);
  }
  fs::path root, previous;
};

TEST_F(BridgeRealEngine, TheFirstProgramInAnAbsolutePathFolderIsTaken) {
  Program(root / "relative/bin/openvpn", fs::perms::owner_all);
  Program(root / "abs1/openvpn", fs::perms::owner_read | fs::perms::owner_write);  // not executable
  Program(root / "abs2/openvpn", fs::perms::owner_all);
  fs::current_path(root / "relative");
  // The entries are "bin", an empty one, ".", abs1 and abs2. Seen from the current folder, "bin"
  // holds an executable openvpn, so a search that followed relative entries would stop there. The
  // file in abs1 is passed over because it is not executable.
  std::string path_variable = "bin::." + std::string(":") + (root / "abs1").string() + ":" + (root / "abs2").string();
  char found[4096];
  ASSERT_TRUE(bridge::FindRealEngine(path_variable.c_str(), found, sizeof found));
  EXPECT_EQ(fs::path(found), root / "abs2/openvpn");
}

TEST_F(BridgeRealEngine, WithoutOneOnPathTheDebianPlaceIsTaken) {
  std::string path_variable = (root / "abs1").string();
  char found[4096];
  // abs1 is empty in this test, so the result depends on the machine: the default path if an
  // executable is there, and otherwise a failed search.
  bool installed = access(bridge::kDefaultEnginePath, X_OK) == 0;
  EXPECT_EQ(bridge::FindRealEngine(path_variable.c_str(), found, sizeof found), installed);
  if (installed) {
    EXPECT_STREQ(found, bridge::kDefaultEnginePath);
  }
}

}  // namespace
