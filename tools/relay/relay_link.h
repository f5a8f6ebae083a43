// The relay's end of its TCP connection to the agent (relay_protocol.h):
// the proof exchange, then whole frames out, from any thread, and whole
// frames in.
#pragma once

#include <winsock2.h>

#include <cstdint>

#include "tools/relay/relay_protocol.h"

namespace relay {

enum class Link {
  kProved,       // both sides have proved the key: frames may pass
  kUnreachable,  // nobody listens on the port
  kNotProved,    // the peer gave no proof of the key, a wrong one, or none in time
  kFailed,       // the system failed us (sockets, randomness, hashing)
};

// Connects to 127.0.0.1:port and runs the proof exchange with `key`. Until
// the peer has proved the key, nothing but the relay's challenge is sent.
Link ConnectToAgent(unsigned port, const unsigned char key[kKeyBytes]);
// One frame; frames from two threads never interleave. False once the
// connection has failed.
bool SendFrame(unsigned char type, const void* data, uint32_t length);
// The next frame: its type, its data in `data` (at most kMaxFrameData).
// False when the connection has closed or broken.
bool ReceiveFrame(unsigned char* type, char* data, uint32_t* length);

}  // namespace relay
