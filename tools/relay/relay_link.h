// The relay's end of its TCP connection to the agent (relay_protocol.h):
// whole frames out, from any thread, and whole frames in.
#pragma once

#include <winsock2.h>

#include <cstdint>

namespace relay {

// Connects to 127.0.0.1:port and sends the secret. False when the agent
// cannot be reached.
bool ConnectToAgent(unsigned port, const char* secret);
// One frame; frames from two threads never interleave. False once the
// connection has failed.
bool SendFrame(unsigned char type, const void* data, uint32_t length);
// The next frame: its type, its data in `data` (at most kMaxFrameData).
// False when the connection has closed or broken.
bool ReceiveFrame(unsigned char* type, char* data, uint32_t* length);

}  // namespace relay
