// The agent's checks on its own: the key and its proofs, the key file, the
// gate that holds connections until they prove the key, which command
// lines and folders a relay may ask for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/bridge_agent/hmac_known_answers.h"
#include "tests/bridge_agent/relay_side.h"
#include "tools/bridge/agent_gate.h"
#include "tools/bridge/agent_key.h"
#include "tools/bridge/agent_proof.h"
#include "tools/bridge/agent_request.h"

namespace {

// mkdtemp writes the random letters over the X's, so the pattern must be a writable array. The
// result points into that array and is copied into the returned string before the array goes out
// of scope.
std::string TempFolder() {
  char pattern[] = "/tmp/kavo-agent-test.XXXXXX";
  return mkdtemp(pattern);
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// in the checks that expect text.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AgentSecret, FreshHexDigitsEachTime) {
  // One byte more than the digits, for the terminating zero that strlen and strspn below rely on.
  char a[relay::kSecretDigits + 1], b[relay::kSecretDigits + 1];
  ASSERT_TRUE(agent::MakeSecret(a));
  ASSERT_TRUE(agent::MakeSecret(b));
  EXPECT_EQ(std::strlen(a), relay::kSecretDigits);
  // strspn counts the leading characters that are lower-case hex digits. A count equal to the
  // whole length means no other character occurs.
  EXPECT_EQ(std::strspn(a, "0123456789abcdef"), relay::kSecretDigits);
  EXPECT_STRNE(a, b);
}

TEST(AgentProof, HmacSha256GivesTheKnownAnswers) {
  hmac_known_answers::ExpectKnownAnswers<relay::kProofBytes>(agent::Hmac256);
}

// Takes one base proof and changes one input at a time. Each change must give another proof, or a
// proof made for one exchange or one side would pass in another.
TEST(AgentProof, DependsOnTheRoleTheKeyAndBothNonces) {
  unsigned char key[relay::kKeyBytes] = {1}, other_key[relay::kKeyBytes] = {2};
  unsigned char r[relay::kNonceBytes] = {3}, a[relay::kNonceBytes] = {4}, other[relay::kNonceBytes] = {5};
  unsigned char base[relay::kProofBytes], changed[relay::kProofBytes];
  ASSERT_TRUE(agent::ProofOf(key, relay::kAgentRole, r, a, base));
  // The same inputs must give the same proof. Without this check, a function with random results
  // would pass all the inequality cases below.
  ASSERT_TRUE(agent::ProofOf(key, relay::kAgentRole, r, a, changed));
  EXPECT_TRUE(agent::SameProof(base, changed));
  struct Case {
    const char* name;
    const unsigned char* key;
    const char* role;
    const unsigned char* relay_nonce;
    const unsigned char* agent_nonce;
  } cases[] = {
      {"the relay's role", key, relay::kRelayRole, r, a},
      {"another key", other_key, relay::kAgentRole, r, a},
      {"another relay nonce", key, relay::kAgentRole, other, a},
      {"another agent nonce", key, relay::kAgentRole, r, other},
      {"the nonces swapped", key, relay::kAgentRole, a, r},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(agent::ProofOf(c.key, c.role, c.relay_nonce, c.agent_nonce, changed));
    EXPECT_FALSE(agent::SameProof(base, changed)) << c.name;
  }
  // The first and the last byte are the ends that a comparison with a wrong length or an early
  // stop would miss.
  for (size_t i : {size_t{0}, relay::kProofBytes - 1}) {
    // Restores the base proof first, so that only the one flipped bit differs in each round.
    std::memcpy(changed, base, sizeof base);
    changed[i] ^= 1;
    EXPECT_FALSE(agent::SameProof(base, changed)) << "a proof that differs at byte " << i;
  }
}

TEST(AgentProof, TheKeyIsExactlySixtyFourLowerCaseHexDigits) {
  // The digits 00, ff and then only a's give a key that starts with the bytes 0x00, 0xff, 0xaa.
  // The length stays at kSecretDigits, so each refused case below differs in one respect: a digit
  // short, a digit over, upper case, a letter past f, or nothing at all.
  const std::string good = "00ff" + std::string(relay::kSecretDigits - 4, 'a');
  struct Case {
    std::string digits;
    bool accepted;
  } cases[] = {
      {good, true},
      {good.substr(1), false},
      {good + "0", false},
      {"00FF" + good.substr(4), false},
      {"0g" + good.substr(2), false},
      {"", false},
  };
  for (const Case& c : cases) {
    unsigned char key[relay::kKeyBytes];
    EXPECT_EQ(relay::DecodeKey(c.digits.c_str(), key), c.accepted) << c.digits;
    // The key bytes are looked at only after an accepted decode, because the array starts
    // uninitialised.
    if (c.accepted) {
      EXPECT_EQ(key[0], 0x00);
      EXPECT_EQ(key[1], 0xff);
      EXPECT_EQ(key[2], 0xaa);
    }
  }
}

TEST(AgentKeyFile, IsTheUsersAloneWhateverTheUmask) {
  std::string folder = TempFolder();
  std::string path = folder + "/kavo-relay.key";
  // A umask of 0 takes no permission bits away, so the 0600 checked below has to come from
  // WriteKeyFile itself.
  mode_t old = umask(0);
  agent::KeyFileIdentity identity;
  bool written =
      agent::WriteKeyFile(path.c_str(), 40123, std::string(relay::kSecretDigits, 'c').c_str(), &identity);
  // The umask belongs to the whole process. It is put back before the first ASSERT, which could
  // leave the test early and pass the open umask on to later tests.
  umask(old);
  ASSERT_TRUE(written);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file is one line: the port in decimal, a space, the secret and a newline.
  EXPECT_EQ(ReadAll(path), "40123 " + std::string(relay::kSecretDigits, 'c') + "\n");
  std::system(("rm -rf " + folder).c_str());
}

TEST(AgentKeyFile, NeverWritesThroughALinkAtItsName) {
  std::string folder = TempFolder();
  std::string path = folder + "/kavo-relay.key", target = folder + "/other";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the link is made.
  std::ofstream(target) << "keep me";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  agent::KeyFileIdentity identity;
  ASSERT_TRUE(agent::WriteKeyFile(path.c_str(), 1, std::string(relay::kSecretDigits, 'd').c_str(), &identity));
  EXPECT_EQ(ReadAll(target), "keep me");
  struct stat st;
  // lstat looks at the name itself. stat would follow a link that was still there and report its
  // regular target, and the check would pass wrongly.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  std::system(("rm -rf " + folder).c_str());
}

TEST(AgentKeyFile, AnAgentRemovesItsOwnFileAndNoOther) {
  std::string folder = TempFolder();
  std::string path = folder + "/kavo-relay.key";
  const std::string secret(relay::kSecretDigits, 'e');
  agent::KeyFileIdentity first, second;
  ASSERT_TRUE(agent::WriteKeyFile(path.c_str(), 1, secret.c_str(), &first));
  // A later agent for the same folder replaces the file with its own.
  ASSERT_TRUE(agent::WriteKeyFile(path.c_str(), 2, secret.c_str(), &second));
  // Both agents used the same path, so only the identity filled in by WriteKeyFile can tell the
  // two files apart.
  agent::RemoveKeyFile(path.c_str(), first);
  EXPECT_EQ(ReadAll(path), "2 " + secret + "\n") << "the first agent leaves the later agent's file";
  agent::RemoveKeyFile(path.c_str(), second);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  std::system(("rm -rf " + folder).c_str());
}

// A gate with one connection on a socket pair: the test holds the relay's
// end and moves the gate on by hand.
class AgentGate : public testing::Test {
 protected:
  // The key bytes run 0, 7, 14 and so on, so a swapped or shifted byte changes the key. Times in
  // these tests are plain numbers handed to the gate; the fixture's connection is admitted at 0
  // and no clock is read.
  void SetUp() override {
    for (size_t i = 0; i < relay::kKeyBytes; ++i) gate_.key[i] = static_cast<unsigned char>(i * 7);
    relay_fd_ = Admit(0);
  }
  // CloseAll ends what still waits in the gate, and the loop closes the relay's ends. A socket
  // handed out through proved_ is in neither set, so the test that receives it closes it.
  void TearDown() override {
    agent::CloseAll(&gate_);
    for (int fd : opened_) close(fd);
  }
  // A new connection admitted at `now_ms`; returns the relay's end.
  int Admit(int64_t now_ms) {
    int pair[2];
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and so cannot stand
    // in a function that returns int.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    agent::Admit(&gate_, pair[0], now_ms);
    opened_.push_back(pair[1]);
    return pair[1];
  }
  int Waiting() {
    pollfd fds[agent::kMaxWaiting];
    int64_t deadline = INT64_MAX;
    return agent::WaitingFds(gate_, fds, &deadline);
  }
  // Returns how many connections proved the key in this step; their sockets are in proved_ from
  // index 0 on.
  int Advance(int64_t now_ms) { return agent::Advance(&gate_, now_ms, proved_); }
  void Send(int fd, const unsigned char* bytes, size_t size) {
    // The gate may already have closed its end. MSG_NOSIGNAL turns that into a failed send instead
    // of a SIGPIPE that would end the test program.
    ASSERT_EQ(send(fd, bytes, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
  }
  // What the gate has sent to the relay's end so far, without waiting;
  // `closed` tells whether the gate has closed its end.
  std::string Received(int fd, bool* closed) {
    std::string got;
    char buffer[256];
    *closed = false;
    // Reads on until recv has nothing more to give, so an answer that arrives in pieces is still
    // returned whole.
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        got.append(buffer, static_cast<size_t>(n));
        continue;
      }
      // A peer that closes with bytes unread resets the connection.
      *closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return got;
    }
  }
  void MakeChallenge(unsigned char challenge[relay::kChallengeBytes]) {
    std::memcpy(challenge, relay::kChallengeTag, sizeof relay::kChallengeTag);
    // The nonce follows the tag directly and counts up from 200, which makes its bytes differ from
    // their neighbours.
    for (size_t i = 0; i < relay::kNonceBytes; ++i) challenge[sizeof relay::kChallengeTag + i] = static_cast<unsigned char>(200 + i);
  }
  // Sends a challenge, takes the agent's answer and checks its proof; the
  // relay's own proof under `key` is then in `proof`.
  void Challenge(int fd, const unsigned char* key, unsigned char proof[relay::kProofBytes]) {
    unsigned char challenge[relay::kChallengeBytes];
    MakeChallenge(challenge);
    Send(fd, challenge, sizeof challenge);
    // Nothing is proved yet at this step: the gate has only the relay's challenge and answers it.
    EXPECT_EQ(Advance(1), 0);
    bool closed = false;
    std::string answer = Received(fd, &closed);
    ASSERT_EQ(answer.size(), relay::kAgentAnswerBytes);
    ASSERT_FALSE(closed);
    // The answer is the agent's nonce followed by its proof. The pointer looks into `answer`,
    // which lives to the end of this method.
    const unsigned char* agent_nonce = reinterpret_cast<const unsigned char*>(answer.data());
    unsigned char expected[relay::kProofBytes];
    // The agent's proof is checked under the gate's own key, whatever `key` is. Passing another
    // `key` therefore spoils only the relay's proof made below.
    agent::ProofOf(gate_.key, relay::kAgentRole, challenge + sizeof relay::kChallengeTag, agent_nonce, expected);
    EXPECT_TRUE(agent::SameProof(expected, agent_nonce + relay::kNonceBytes)) << "the agent proves the key";
    agent::ProofOf(key, relay::kRelayRole, challenge + sizeof relay::kChallengeTag, agent_nonce, proof);
  }

  agent::Gate gate_;
  int relay_fd_ = -1;
  int proved_[agent::kMaxWaiting];
  std::vector<int> opened_;
};

TEST_F(AgentGate, ARelayThatProvesTheKeyLeavesTheGateWithItsFramesUnread) {
  unsigned char proof[relay::kProofBytes];
  Challenge(relay_fd_, gate_.key, proof);
  // The proof in two pieces, the first frame right behind it.
  Send(relay_fd_, proof, 10);
  // Ten bytes are not a whole proof, so the gate has to keep them until the next call and go on
  // from there.
  EXPECT_EQ(Advance(2), 0);
  // A frame is a type byte, the data's length in four bytes with the lowest first, and the data:
  // here length 1 and the byte x.
  const unsigned char frame[] = {relay::kCommandLine, 1, 0, 0, 0, 'x'};
  // With a 32-byte proof this is 22 bytes of proof and 6 of frame, sent together so that both wait
  // in the socket at once.
  unsigned char rest[relay::kProofBytes - 10 + sizeof frame];
  std::memcpy(rest, proof + 10, relay::kProofBytes - 10);
  std::memcpy(rest + (relay::kProofBytes - 10), frame, sizeof frame);
  Send(relay_fd_, rest, sizeof rest);
  ASSERT_EQ(Advance(3), 1);
  EXPECT_EQ(Waiting(), 0);
  int run = proved_[0];
  EXPECT_EQ(fcntl(run, F_GETFL) & O_NONBLOCK, 0) << "the run reads a blocking socket";
  unsigned char got[sizeof frame];
  // The gate must read exactly up to the proof's end. Any byte it took beyond that would be
  // missing from the frame here.
  ASSERT_TRUE(relay_side::ReadAll(run, got, sizeof got));
  EXPECT_EQ(std::memcmp(got, frame, sizeof frame), 0);
  close(run);
}

TEST_F(AgentGate, ClosesEveryConnectionThatDoesNotProveTheKey) {
  unsigned char wrong_key[relay::kKeyBytes] = {9};
  struct Case {
    const char* name;
    bool challenge_first;      // a right challenge first, then `bytes`
    std::string bytes;         // what the relay sends (the proof when `challenge_first`)
    bool close_after;          // the relay then closes its end
    int64_t advanced_at;       // when the gate is moved on
  } cases[] = {
      {"a wrong challenge tag", false, "KAVORLY1" + std::string(relay::kNonceBytes, 'n'), false, 1},
      {"the old protocol's secret", false, std::string(relay::kSecretDigits, 'a') + "\n", false, 1},
      {"a relay proof under another key", true, "", false, 1},
      {"a relay proof that is short and then closed", true, std::string(8, 'p'), true, 1},
      {"a relay that closes before its challenge", false, "KAV", true, 1},
      {"a challenge that is not whole in time", false, "KAVORLY2", false, relay::kProofTimeoutMs},
  };
  // The order matters: the last case moves the time to the limit, which also closes the fixture's
  // connection. A case after it would no longer find that one waiting.
  for (const Case& c : cases) {
    int fd = Admit(0);
    bool closed = false;
    if (c.challenge_first) {
      unsigned char proof[relay::kProofBytes];
      Challenge(fd, wrong_key, proof);
      // Empty `bytes` stands for the whole proof made under the wrong key; otherwise the case's
      // own bytes go out in its place.
      std::string sent = c.bytes.empty() ? std::string(reinterpret_cast<char*>(proof), sizeof proof) : c.bytes;
      Send(fd, reinterpret_cast<const unsigned char*>(sent.data()), sent.size());
    } else {
      Send(fd, reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    }
    // Only the sending direction is shut, so the gate sees the end of the input while the test can
    // still read whether the gate closes.
    if (c.close_after) shutdown(fd, SHUT_WR);
    EXPECT_EQ(Advance(c.advanced_at), 0) << c.name;
    std::string got = Received(fd, &closed);
    EXPECT_TRUE(closed) << c.name;
    EXPECT_EQ(got, "") << c.name << ": nothing but the answer to a whole challenge (taken by Challenge)";
    // The fixture's own connection waits on until it too is late.
    EXPECT_EQ(Waiting(), c.advanced_at < relay::kProofTimeoutMs ? 1 : 0) << c.name;
  }
}

TEST_F(AgentGate, SendsNothingBeforeAWholeChallengeAndDropsALateOne) {
  unsigned char challenge[relay::kChallengeBytes];
  MakeChallenge(challenge);
  // One byte short of a whole challenge, the closest the relay can come without being owed an
  // answer.
  Send(relay_fd_, challenge, sizeof challenge - 1);
  EXPECT_EQ(Advance(relay::kProofTimeoutMs - 1), 0);
  bool closed = false;
  EXPECT_EQ(Received(relay_fd_, &closed), "");
  EXPECT_FALSE(closed) << "still within its time";
  pollfd fds[agent::kMaxWaiting];
  // Starts at the largest value, so the deadline found below can only come from the waiting
  // connection: admitted at 0, it is due at kProofTimeoutMs.
  int64_t deadline = INT64_MAX;
  ASSERT_EQ(agent::WaitingFds(gate_, fds, &deadline), 1);
  EXPECT_EQ(deadline, relay::kProofTimeoutMs);
  // The limit itself already counts as late; one millisecond earlier the connection was still
  // open.
  EXPECT_EQ(Advance(relay::kProofTimeoutMs), 0);
  EXPECT_EQ(Received(relay_fd_, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(Waiting(), 0);
}

TEST_F(AgentGate, AFullGateMakesRoomByClosingTheLongestWaiting) {
  std::vector<int> later;
  // With the fixture's connection at time 0 and these at 11, 12 and so on, the gate is exactly
  // full and the fixture's is the oldest.
  for (int i = 1; i < agent::kMaxWaiting; ++i) later.push_back(Admit(10 + i));
  ASSERT_EQ(Waiting(), agent::kMaxWaiting);
  int newest = Admit(100);
  EXPECT_EQ(Waiting(), agent::kMaxWaiting);
  bool closed = false;
  Received(relay_fd_, &closed);
  EXPECT_TRUE(closed) << "the fixture's connection waited longest";
  // Room for one newcomer costs one connection; all the later ones must still be open.
  for (int fd : later) {
    Received(fd, &closed);
    EXPECT_FALSE(closed);
  }
  // The newcomer is served as any other.
  unsigned char proof[relay::kProofBytes];
  Challenge(newest, gate_.key, proof);
  Send(newest, proof, sizeof proof);
  ASSERT_EQ(Advance(101), 1);
  close(proved_[0]);
}

// Only a full path from the root of drive Z maps to a Unix path. Z:tmp is relative to the drive's
// current folder, and a server share has no drive at all.
TEST(AgentRequest, WinePathsOnDriveZOnly) {
  struct Case {
    const char* wine;
    const char* unix_path;  // null: refused
  } cases[] = {
      {"Z:\\tmp\\work\\config", "/tmp/work/config"},
      {"z:\\", "/"},
      {"C:\\windows", nullptr},
      {"Z:tmp", nullptr},
      {"\\\\server\\share", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    char out[64];
    bool ok = agent::UnixPathOfWinePath(c.wine, out, sizeof out);
    EXPECT_EQ(ok, c.unix_path != nullptr) << c.wine;
    // `out` is read only after a success, and the second test keeps a null pointer out of the
    // string comparison if a path is wrongly accepted.
    if (ok && c.unix_path != nullptr) {
      EXPECT_STREQ(out, c.unix_path) << c.wine;
    }
  }
  // The result /a/long/path needs 12 characters and a terminating zero, more than these 8 bytes.
  // It must be refused, since a shortened path would name another folder.
  char small[8];
  EXPECT_FALSE(agent::UnixPathOfWinePath("Z:\\a\\long\\path", small, sizeof small));
}

// The version run takes no further option, and the service run takes one event and one
// configuration file. The file must be a plain name: a slash or .. could lead out of the work
// folder, and a leading dash could be read as an option. A dash inside, as in my-vpn.ovpn, is
// fine. Extra options are refused because some, such as --up, make openvpn run other programs.
TEST(AgentRequest, OnlyTheEnginesTwoCommandLines) {
  struct Case {
    const char* line;
    bool accepted;
    const char* event;
  } cases[] = {
      {"openvpn --version", true, nullptr},
      {"\"Z:\\w\\bin\\openvpn.exe\" --version", true, nullptr},
      {"openvpn --service openvpngui_exit_event_0 0 --config \"ovpn.ovpn\"", true, "openvpngui_exit_event_0"},
      {"openvpn --service e 0 --config ../ovpn.ovpn", false, nullptr},
      {"openvpn --service e 0 --config /etc/x.conf", false, nullptr},
      {"openvpn --service e 0 --config ..", false, nullptr},
      {"openvpn --service e 0 --config --up", false, nullptr},
      {"openvpn --service e 0 --config -x.ovpn", false, nullptr},
      {"openvpn --service --up 0 --config ovpn.ovpn", false, nullptr},
      {"openvpn --service e 0 --config my-vpn.ovpn", true, "e"},
      {"openvpn --service ../e 0 --config ovpn.ovpn", false, nullptr},
      {"openvpn --service e 0 --config ovpn.ovpn --script-security 2", false, nullptr},
      {"openvpn --config ovpn.ovpn", false, nullptr},
      {"openvpn --version --up /bin/sh", false, nullptr},
      {"openvpn", false, nullptr},
  };
  for (const Case& c : cases) {
    platform::posix::ArgumentVector args;
    // A marker that is neither null nor an event name, so the check for null below shows that an
    // accepted version run really sets the pointer.
    const char* event = "unset";
    EXPECT_EQ(agent::AcceptCommandLine(c.line, &args, &event), c.accepted) << c.line;
    if (c.accepted && c.event == nullptr) {
      EXPECT_EQ(event, nullptr) << c.line;
    }
    // The event is compared only for accepted service runs; what a refused line leaves in it is
    // not part of the check.
    if (c.accepted && c.event != nullptr) {
      EXPECT_STREQ(event, c.event) << c.line;
    }
  }
}

}  // namespace
