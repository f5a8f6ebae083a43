// The relay under Wine against a peer played by the test on loopback TCP:
// a squatter that knows no key, a peer with another key, no peer at all,
// and an agent with the key, in a folder named with Chinese characters.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tests/bridge_agent/hmac_known_answers.h"
#include "tests/support/child_wait.h"
#include "tests/support/program_folder.h"
#include "tools/relay/relay_proof.h"
#include "tools/relay/relay_protocol.h"

namespace {

// "中文VPN": characters that no single-byte code page holds.
const wchar_t kChineseName[] = L"\u4e2d\u6587VPN";
// U+4E2D becomes e4 b8 ad and U+6587 becomes e6 96 87. The last escape ends at 'V' because V is no
// hex digit; a letter from A to F there would be read into it.
const char kChineseNameUtf8[] = "\xe4\xb8\xad\xe6\x96\x87VPN";
const char kCredentials[] = "alice\nsecret-password\n";
// Far beyond the proof's time limit, the longest a relay waits here.
constexpr int kRelayLimitMs = 6 * relay::kProofTimeoutMs;

// The length -1 makes the conversion include the terminating NUL, which ends the returned string.
// A text that does not fit in `out` makes the call return 0, and the result is then empty.
std::string Utf8(const std::wstring& text) {
  char out[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out, sizeof out, nullptr, nullptr);
  return n > 0 ? std::string(out) : std::string();
}

// TCP may deliver a message in pieces, so this loops until `size` bytes are in. A closed
// connection and an error both give false. Size 0 succeeds without touching the socket, which
// ReceiveFrame relies on for a frame without data.
bool ReceiveAll(SOCKET s, unsigned char* bytes, size_t size) {
  while (size > 0) {
    int got = recv(s, reinterpret_cast<char*>(bytes), static_cast<int>(size), 0);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool SendAll(SOCKET s, const void* bytes, size_t size) {
  return send(s, static_cast<const char*>(bytes), static_cast<int>(size), 0) == static_cast<int>(size);
}

bool SendFrame(SOCKET s, unsigned char type, const std::string& data) {
  unsigned char header[relay::kFrameHeaderSize];
  relay::EncodeFrameHeader(type, static_cast<uint32_t>(data.size()), header);
  return SendAll(s, header, sizeof header) && SendAll(s, data.data(), data.size());
}

struct Frame {
  unsigned char type = 0;
  std::string data;
};

// The first header byte is the type and the length follows it. The string is grown to that length
// first, because the data is received straight into its buffer. After false, `frame` may be partly
// filled.
bool ReceiveFrame(SOCKET s, Frame* frame) {
  unsigned char header[relay::kFrameHeaderSize];
  if (!ReceiveAll(s, header, sizeof header)) return false;
  frame->type = header[0];
  frame->data.assign(relay::DecodeLength(header + 1), '\0');
  return ReceiveAll(s, reinterpret_cast<unsigned char*>(&frame->data[0]), frame->data.size());
}

enum class Peer {
  kSquatter,     // listens, reads everything, answers nothing
  kAnotherKey,   // answers the challenge with a proof under another key
  kAgent,        // the agent with the key
};

// One connection's worth of a peer on 127.0.0.1 and what it received.
class FakePeer {
 public:
  // Port 0 in the zeroed address lets the system pick a free port, which getsockname then reads
  // back for the key file. The thread starts last, when the key and the listener are set. A relay
  // that connects before accept runs waits in the listen backlog.
  FakePeer(Peer kind, const unsigned char* key) : kind_(kind) {
    std::memcpy(key_, key, sizeof key_);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Covers a test that leaves before its own Join: destroying a std::thread that is still joinable
  // would terminate the whole test program.
  ~FakePeer() {
    if (thread_.joinable()) Join();
  }
  unsigned port() const { return port_; }
  // Once the relay has ended: stops listening (a relay that never
  // connected leaves the peer waiting in accept) and waits for the
  // connection to end. Then what the peer received before and after its
  // own answer (the squatter never answers) stands below.
  void Join() {
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
    thread_.join();
  }
  std::string before_answer, after_answer;
  Frame command_line, folder;
  std::string input;

 private:
  // Runs on thread_ and serves a single connection. It fills the public results without a lock, so
  // a test may read them only after Join.
  void Serve() {
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    if (kind_ == Peer::kSquatter) {
      // Returns only when the relay hangs up, so what is collected is everything the relay sent to
      // a silent peer.
      before_answer = ReadToEnd(s);
    } else {
      unsigned char challenge[relay::kChallengeBytes];
      if (ReceiveAll(s, challenge, sizeof challenge)) {
        // Kept only when the challenge came whole. A shorter one leaves before_answer empty, and
        // the tests' size checks then fail.
        before_answer.assign(reinterpret_cast<char*>(challenge), sizeof challenge);
        // Flips the lowest bit of the first byte, 0x30 to 0x31 with the fixture's key. Only this
        // object's copy changes; the key file keeps the right key.
        if (kind_ == Peer::kAnotherKey) key_[0] ^= 1;
        Answer(s, challenge);
      }
    }
    closesocket(s);
  }
  // The challenge is a tag followed by the relay's nonce. The answer is a fresh nonce of the
  // peer's own followed by a proof over both nonces, so it fits this one exchange only.
  void Answer(SOCKET s, const unsigned char* challenge) {
    const unsigned char* relay_nonce = challenge + sizeof relay::kChallengeTag;
    unsigned char answer[relay::kAgentAnswerBytes];
    relay::FreshNonce(answer, relay::kNonceBytes);
    relay::ProofOf(key_, relay::kAgentRole, relay_nonce, answer, answer + relay::kNonceBytes);
    SendAll(s, answer, sizeof answer);
    if (kind_ != Peer::kAgent) {
      after_answer = ReadToEnd(s);
      return;
    }
    // The relay must prove the key as well, in its own role and over the same two nonces. If its
    // proof is missing or wrong, command_line and folder stay empty and the test's comparisons
    // fail.
    unsigned char proof[relay::kProofBytes], expected[relay::kProofBytes];
    relay::ProofOf(key_, relay::kRelayRole, relay_nonce, answer, expected);
    if (!ReceiveAll(s, proof, sizeof proof) || !relay::SameProof(proof, expected)) return;
    // The order is fixed: the command line first, then the working folder.
    if (!ReceiveFrame(s, &command_line) || !ReceiveFrame(s, &folder)) return;
    Frame frame;
    // Input may arrive split over several frames, so it is counted: "alice\n" is 6 bytes and
    // "secret-password\n" 16, 22 in all. Waiting for the end of input instead would hang, since
    // Run holds the relay's standard input open until the relay has ended.
    while (input.size() < std::strlen(kCredentials) && ReceiveFrame(s, &frame))
      if (frame.type == relay::kInput) input += frame.data;
    SendFrame(s, relay::kOutput, "hello from the agent\n");
    // The code travels as four bytes, lowest first: 07 00 00 00 is 7. The explicit length 4 is
    // needed because a plain literal would end at its first NUL.
    SendFrame(s, relay::kExitCode, std::string("\x07\0\0\0", 4));
    // Waits for the relay to hang up before Serve closes the socket. Closing with unread bytes can
    // reset the connection, and the relay could then lose the last frames.
    ReadToEnd(s);
  }
  static std::string ReadToEnd(SOCKET s) {
    std::string all;
    char buffer[4096];
    int got;
    while ((got = recv(s, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<size_t>(got));
    return all;
  }

  Peer kind_;
  unsigned char key_[relay::kKeyBytes];
  SOCKET listener_ = INVALID_SOCKET;
  unsigned port_ = 0;
  std::thread thread_;
};

struct RelayRun {
  DWORD exit_code = 0;
  std::string output;  // standard output and error
};

// Each test gets a folder under the temporary path, named by process id so that parallel test
// programs do not meet, with the program under test installed as bin\openvpn.exe.
class Relay : public testing::Test {
 protected:
  void SetUp() override {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    for (size_t i = 0; i < relay::kKeyBytes; ++i) key_[i] = static_cast<unsigned char>(0x30 + i);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns a path that ends in a backslash, so none is added after it.
    folder_ = std::wstring(temp) + L"kavo-relay-test-" + std::to_wstring(GetCurrentProcessId()) + L"\\" + kChineseName;
    ASSERT_EQ(SHCreate(folder_ + L"\\bin"), true);
    Install("kavo-relay.exe");
  }
  void Install(const char* program) {
    std::wstring from = (ProgramFolder() / program).wstring();
    ASSERT_TRUE(CopyFileW(from.c_str(), (folder_ + L"\\bin\\openvpn.exe").c_str(), FALSE));
  }
  void TearDown() override {
    // Not every test makes these files, and deleting a missing one just fails. The files must go
    // first, because RemoveDirectoryW removes only an empty folder.
    for (const wchar_t* name : {L"\\bin\\standin.script", L"\\bin\\standin.record"})
      DeleteFileW((folder_ + name).c_str());
    DeleteFileW((folder_ + L"\\bin\\kavo-relay.key").c_str());
    DeleteFileW((folder_ + L"\\bin\\openvpn.exe").c_str());
    RemoveDirectoryW((folder_ + L"\\bin").c_str());
    RemoveDirectoryW(folder_.c_str());
    WSACleanup();
  }
  // Creates each level of the path in turn; one that already exists is fine. The search starts at
  // index 3 to skip the drive's root: for "C:\a\b" it creates "C:\a", then "C:\a\b", where no
  // further backslash is found and it returns true.
  static bool SHCreate(const std::wstring& path) {
    for (size_t at = path.find(L'\\', 3); ; at = path.find(L'\\', at + 1)) {
      std::wstring part = path.substr(0, at);
      if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
      if (at == std::wstring::npos) return true;
    }
  }
  // `name` starts with a backslash, as it is appended to folder_ directly. A failed ASSERT leaves
  // only this helper; the calling test goes on.
  void WriteFileIn(const wchar_t* name, const std::string& text) {
    HANDLE f = CreateFileW((folder_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
  }
  std::string ReadFileIn(const wchar_t* name) {
    std::string text;
    HANDLE f = CreateFileW((folder_ + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // A missing file reads as empty text, so the caller's search in it fails and reports it.
    if (f == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(f);
    return text;
  }
  void WriteKeyFile(unsigned port) {
    WriteFileIn(L"\\bin\\kavo-relay.key", std::to_string(port) + " " + hmac_known_answers::Hex(key_, sizeof key_) + "\n");
  }
  // Runs bin\openvpn.exe with `arguments` in the Chinese-named folder,
  // the credentials on its standard input (held open until it ends).
  RelayRun Run(const std::wstring& arguments) {
    RelayRun run;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write;
    EXPECT_TRUE(CreatePipe(&in_read, &in_write, &sa, 0));
    EXPECT_TRUE(CreatePipe(&out_read, &out_write, &sa, 0));
    // Both pipes were made inheritable, so the test's own ends are taken out again here. A child
    // holding a copy of in_write would keep its own standard input from ever ending.
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in_read;
    start.hStdOutput = out_write;
    start.hStdError = out_write;
    PROCESS_INFORMATION process = {};
    // The agent is later expected to receive exactly this text, "openvpn --version"; the program
    // itself is found by the full path in `exe`. CreateProcessW may write to the command line,
    // hence the mutable buffer.
    std::wstring line = L"openvpn " + arguments;
    std::wstring exe = folder_ + L"\\bin\\openvpn.exe";
    EXPECT_TRUE(CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, folder_.c_str(), &start,
                               &process));
    // The child has its own copies now. While the test still held out_write, reading out_read
    // would not reach its end after the child had exited.
    CloseHandle(in_read);
    CloseHandle(out_write);
    DWORD written = 0;
    WriteFile(in_write, kCredentials, sizeof kCredentials - 1, &written, nullptr);
    // A relay that hangs (one that waits on a silent peer for ever) is
    // ended, and fails the test instead of holding it.
    unsigned long exit_code = 99;
    EXPECT_TRUE(ChildEndsReadingOutput(process.hProcess, out_read, kRelayLimitMs, "the relay to end", &run.output,
                                       &exit_code));
    run.exit_code = exit_code;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(in_write);
    CloseHandle(out_read);
    return run;
  }
  // "openvpn --version" through the relay, with the key file naming
  // `peer`'s port; once the peer has had its say.
  RelayRun RunVersionAgainst(FakePeer& peer) {
    // The order matters: the relay learns the port from the key file, so that is written before
    // the run, and Join closes the listener, so it comes after.
    WriteKeyFile(peer.port());
    RelayRun run = Run(L"--version");
    peer.Join();
    return run;
  }
  static std::string NotProven(const FakePeer& peer) {
    return "the agent on port " + std::to_string(peer.port()) + " did not prove the key";
  }
  // Checks for a run that could not reach a proven agent: exit code 1, the reason, then the
  // fatal-error text at the start of a line. The user name from standard input must not show up in
  // the output.
  static void ExpectCannotRun(const RelayRun& run, const std::string& why) {
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_NE(run.output.find("relay: " + why), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\nExiting due to fatal error"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("alice"), std::string::npos) << run.output;
  }

  unsigned char key_[relay::kKeyBytes];
  std::wstring folder_;
};

TEST(RelayProof, HmacSha256GivesTheKnownAnswers) {
  hmac_known_answers::ExpectKnownAnswers<relay::kProofBytes>(relay::Hmac256);
}

TEST_F(Relay, ASquatterReceivesNothingButTheChallenge) {
  FakePeer squatter(Peer::kSquatter, key_);
  ExpectCannotRun(RunVersionAgainst(squatter), NotProven(squatter));
  // An exact size, so that a single byte sent beyond the challenge fails the test. It is an ASSERT
  // because the next check reads the first 8 bytes.
  ASSERT_EQ(squatter.before_answer.size(), relay::kChallengeBytes);
  EXPECT_EQ(squatter.before_answer.compare(0, 8, "KAVORLY2"), 0);
  EXPECT_EQ(squatter.before_answer.find(hmac_known_answers::Hex(key_, sizeof key_)), std::string::npos);
}

TEST_F(Relay, APeerWithAnotherKeyGetsNoFrame) {
  FakePeer peer(Peer::kAnotherKey, key_);
  ExpectCannotRun(RunVersionAgainst(peer), NotProven(peer));
  EXPECT_EQ(peer.before_answer.size(), relay::kChallengeBytes);
  // The peer goes on reading until the relay closes the connection, so an empty string here means
  // nothing was sent in reply to the wrong proof.
  EXPECT_EQ(peer.after_answer, "") << "nothing after the challenge, not even the relay's own proof";
}

TEST_F(Relay, TellsAStaleKeyFileAndAMissingOneApart) {
  // Binding without listening yields a port number that was free a moment ago. It has to be read
  // before the socket is closed; a connection to it should then be refused.
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  unsigned closed_port = ntohs(address.sin_port);
  closesocket(probe);  // nobody listens there now
  WriteKeyFile(closed_port);
  ExpectCannotRun(Run(L"--version"), "cannot reach the agent on 127.0.0.1:" + std::to_string(closed_port) +
                                         ": kavo-agent has ended and its key file");

  DeleteFileW((folder_ + L"\\bin\\kavo-relay.key").c_str());
  RelayRun run = Run(L"--version");
  // The path is named in full, in UTF-8, Chinese characters and all.
  ExpectCannotRun(run, "no usable key file " + Utf8(folder_) + "\\bin\\kavo-relay.key");
  // Compares with the literal bytes too, because Utf8 returns an empty string when it fails and
  // the check above would then ask for less.
  EXPECT_NE(run.output.find(kChineseNameUtf8), std::string::npos) << run.output;
}

TEST_F(Relay, CarriesARunFromAFolderNamedInChineseToTheAgentWithTheKey) {
  FakePeer agent(Peer::kAgent, key_);
  RelayRun run = RunVersionAgainst(agent);
  // The 7 from the agent's exit code frame has to come out as the relay's own exit code.
  EXPECT_EQ(run.exit_code, 7u) << run.output;
  EXPECT_EQ(run.output, "hello from the agent\n");
  EXPECT_EQ(agent.command_line.type, relay::kCommandLine);
  EXPECT_EQ(agent.command_line.data, "openvpn --version");
  EXPECT_EQ(agent.folder.type, relay::kWorkingFolder);
  EXPECT_EQ(agent.folder.data, Utf8(folder_));
  // Guards the comparison above: if both sides were empty or garbled in the same way they would
  // still be equal, but would not hold these bytes.
  EXPECT_NE(agent.folder.data.find(kChineseNameUtf8), std::string::npos);
  EXPECT_EQ(agent.input, kCredentials);
}

// The stand-in engine keeps its contract in such a folder too: it reads
// its script and writes its record beside itself.
TEST_F(Relay, TheStandinEngineFindsItsFilesInAFolderNamedInChinese) {
  // Replaces the relay, so this test needs neither a peer nor a key file.
  Install("kavo-standin-engine.exe");
  // The script's "out" line and "exit 5" are what the two checks after the run look for.
  WriteFileIn(L"\\bin\\standin.script", "[version]\nout OpenVPN 2.6.0 from the script\nexit 5\n");
  RelayRun run = Run(L"--version");
  EXPECT_EQ(run.exit_code, 5u);
  EXPECT_EQ(run.output, "OpenVPN 2.6.0 from the script\n");
  std::string record = ReadFileIn(L"\\bin\\standin.record");
  // The newline after the path makes the recorded folder match to its end, so a longer path would
  // not pass.
  EXPECT_NE(record.find("cwd " + Utf8(folder_) + "\n"), std::string::npos) << record;
}

}  // namespace
