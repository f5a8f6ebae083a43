// What the Windows-side relay (bin\openvpn.exe under Wine) and the
// Linux-side agent (kavo-agent) say to each other over one loopback TCP
// connection per engine run.
//
// The agent writes its key file, "kavo-relay.key" beside the relay, mode
// 0600: one line "PORT SECRET" (SECRET: 64 hex digits, fresh for each
// agent). The relay connects to 127.0.0.1:PORT and first sends the 64
// digits and "\n"; the agent compares them in constant time and closes any
// connection that does not send them within kHelloTimeoutMs.
//
// Then both sides send frames: a type byte, the data's length as 4 bytes
// little-endian, the data.
//   relay -> agent: kCommandLine (once, first), kWorkingFolder (once,
//                   second), kInput (one frame per read of the relay's
//                   standard input, so that write boundaries survive),
//                   kInputClosed, kExitEvent (the named exit event of
//                   "--service EVENT" was signalled);
//   agent -> relay: kOutput (the engine's standard output and error),
//                   kExitCode (4 bytes little-endian; the last frame).
// A closed connection on either side ends the run: the agent then stops
// the engine, the relay exits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace relay {

constexpr size_t kSecretDigits = 64;
constexpr char kKeyFileName[] = "kavo-relay.key";
constexpr int kHelloTimeoutMs = 5000;
constexpr uint32_t kMaxFrameData = 64 * 1024;
constexpr size_t kFrameHeaderSize = 5;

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

}  // namespace relay
