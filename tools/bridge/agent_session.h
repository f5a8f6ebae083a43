// One relay's run on the agent's side (tools/relay/relay_protocol.h): the
// secret is checked, the command line and folder are checked
// (agent_request.h), the bridge runs the engine with the relay's input and
// exit event, and the engine's output and exit code go back. What the relay
// sends as input (the credentials) is passed on and never logged.
#pragma once

namespace agent {

// Serves the relay connected on `socket_fd` and closes it. `bridge` is the
// path of kavo-bridge. Returns when the bridge has ended (or at once for a
// refused connection). Runs in a process of its own: it changes the
// environment and waits for its children.
void ServeRelay(int socket_fd, const char* secret, const char* bridge);

}  // namespace agent
