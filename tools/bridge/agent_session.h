// One relay's run on the agent's side (tools/relay/relay_protocol.h), once
// the relay has proved the key (agent_gate.h): the command line and folder
// are checked (agent_request.h), the bridge runs the engine with the
// relay's input and exit event, and the engine's output and exit code go
// back. What the relay sends as input (the credentials) is passed on and
// never logged.
#pragma once

#include <cstdint>

namespace agent {

// Serves the relay connected on `socket_fd` and closes it. `bridge` is the
// path of kavo-bridge. Returns when the bridge has ended (or at once for a
// refused run). Runs in a process of its own: it changes the environment
// and waits for its children.
void ServeRelay(int socket_fd, const char* bridge);
// Tells the relay why its run cannot be served, as one line of engine
// output ("kavo-agent: " and the reason, also on the agent's standard
// error) and the engine's last line for a start that fails, then exits it
// with `code` and closes the connection.
void Refuse(int fd, uint32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace agent
