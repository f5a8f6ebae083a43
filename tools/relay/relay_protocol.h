// What the Windows-side relay (bin\openvpn.exe under Wine) and the
// Linux-side agent (kavo-agent) say to each other over one loopback TCP
// connection per engine run.
//
// The agent writes its key file, "kavo-relay.key" beside the relay, mode
// 0600: one line "PORT KEY" (KEY: 64 hex digits, 32 bytes, fresh for each
// agent). The key never travels: the relay connects to 127.0.0.1:PORT and
// both sides prove that they hold it, each answering the other's fresh
// challenge with an HMAC-SHA256 under the key:
//   relay -> agent: kChallengeTag and a fresh nonce R (kNonceBytes);
//   agent -> relay: a fresh nonce A and HMAC(KEY, "agent" R A);
//   relay -> agent: HMAC(KEY, "relay" R A).
// The role names keep one side's proof from serving as the other's. The
// relay sends nothing after its challenge to a peer whose proof is wrong or
// missing after kProofTimeoutMs; the agent starts nothing for a relay whose
// proof is wrong or late, and holds at most a few connections waiting for
// their proof at once.
//
// Then both sides send frames: a type byte, the data's length as 4 bytes
// little-endian, the data.
//   relay -> agent: kCommandLine (once, first; UTF-8), kWorkingFolder (once,
//                   second; UTF-8), kInput (one frame per read of the
//                   relay's standard input, so that write boundaries
//                   survive), kInputClosed, kExitEvent (the named exit event
//                   of "--service EVENT" was signalled);
//   agent -> relay: kOutput (the engine's standard output and error),
//                   kExitCode (4 bytes little-endian; the last frame).
// A closed connection on either side ends the run: the agent then stops
// the engine, the relay exits.
//
// A side that cannot run an engine says why in one line of the engine's
// output and then ends it with kEngineFatalLine, as the engine ends a
// start that fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace relay {

constexpr size_t kSecretDigits = 64;
constexpr size_t kKeyBytes = kSecretDigits / 2;
constexpr char kKeyFileName[] = "kavo-relay.key";
constexpr int kProofTimeoutMs = 5000;
constexpr uint32_t kMaxFrameData = 64 * 1024;
constexpr size_t kFrameHeaderSize = 5;
constexpr char kEngineFatalLine[] = "Exiting due to fatal error";

// The proof exchange.
constexpr size_t kNonceBytes = 32;
constexpr size_t kProofBytes = 32;  // HMAC-SHA256
constexpr unsigned char kChallengeTag[8] = {'K', 'A', 'V', 'O', 'R', 'L', 'Y', '2'};
constexpr size_t kChallengeBytes = sizeof kChallengeTag + kNonceBytes;
constexpr size_t kAgentAnswerBytes = kNonceBytes + kProofBytes;
constexpr char kAgentRole[] = "agent";
constexpr char kRelayRole[] = "relay";
constexpr size_t kRoleBytes = 5;
constexpr size_t kProofInputBytes = kRoleBytes + 2 * kNonceBytes;

enum FrameType : unsigned char {
  kCommandLine = 'C',
  kWorkingFolder = 'D',
  kInput = 'I',
  kInputClosed = 'Z',
  kExitEvent = 'E',
  kOutput = 'O',
  kExitCode = 'X',
};

inline void EncodeFrameHeader(unsigned char type, uint32_t length, unsigned char out[kFrameHeaderSize]) {
  out[0] = type;
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<unsigned char>(length >> (8 * i));
}

inline uint32_t DecodeLength(const unsigned char bytes[4]) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The key of the key file's 64 lower-case hex digits; false for any other text.
inline bool DecodeKey(const char* digits, unsigned char key[kKeyBytes]) {
  auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  for (size_t i = 0; i < kKeyBytes; ++i) {
    int high = value(digits[2 * i]);
    int low = high < 0 ? -1 : value(digits[2 * i + 1]);
    if (low < 0) return false;
    key[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digits[kSecretDigits] == '\0';
}

// What a side's proof is the HMAC of: its role, then the relay's nonce,
// then the agent's.
inline void ProofInput(const char* role, const unsigned char relay_nonce[kNonceBytes],
                       const unsigned char agent_nonce[kNonceBytes], unsigned char out[kProofInputBytes]) {
  std::memcpy(out, role, kRoleBytes);
  std::memcpy(out + kRoleBytes, relay_nonce, kNonceBytes);
  std::memcpy(out + kRoleBytes + kNonceBytes, agent_nonce, kNonceBytes);
}

}  // namespace relay
