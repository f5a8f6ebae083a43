// The socket through which the engine asks the bridge for credentials. The
// bridge listens on a Unix socket in a folder of its own (mode 0700, in
// TMPDIR or /tmp), so that no other user can reach it; the engine connects
// to it (its management interface in client mode). The socket's name is
// removed as soon as the engine has connected.
#pragma once

#include <sys/un.h>

namespace bridge {

struct ManagementSocket {
  char folder[sizeof(sockaddr_un::sun_path)] = "";
  char path[sizeof(sockaddr_un::sun_path)] = "";
  int listener = -1;
};

// Makes the folder and listens. False (with a message on standard error)
// when that fails; nothing is left behind then.
bool ListenForEngine(ManagementSocket* socket);
// Accepts the engine's connection (the listener is readable) and removes the
// socket's name and folder. The connection's descriptor, or -1.
int AcceptEngine(ManagementSocket* socket);
// Closes the listener and removes the name and folder if they are still there.
void CloseManagementSocket(ManagementSocket* socket);

}  // namespace bridge
