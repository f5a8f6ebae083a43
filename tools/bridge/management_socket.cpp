/*
 * Binds a stream socket inside a fresh mkdtemp folder and takes the engine's connection on it. The
 * order is ListenForEngine, AcceptEngine, CloseManagementSocket. An empty folder or path means
 * that there is nothing to remove, so cleaning up again does no harm.
 */
#include "tools/bridge/management_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bridge {

namespace {

constexpr char kSocketName[] = "engine.sock";

// "DIR/kavo-bridge.XXXXXX" for mkdtemp, with room left for the socket name.
bool FolderTemplate(const char* dir, char* out, size_t size) {
  // snprintf returns the length it needed, so a cut result fails the test below as well. With the
  // 108 bytes of sun_path on Linux, 12 go to the name with its terminator and 1 to the slash,
  // which leaves 95 for the folder.
  int n = std::snprintf(out, size, "%s/kavo-bridge.XXXXXX", dir);
  return n > 0 && static_cast<size_t>(n) + 1 + sizeof kSocketName <= size;
}

void RemoveNames(ManagementSocket* socket) {
  // The socket goes first, because rmdir removes only an empty folder.
  if (socket->path[0] != '\0') unlink(socket->path);
  if (socket->folder[0] != '\0') rmdir(socket->folder);
  socket->path[0] = '\0';
  socket->folder[0] = '\0';
}

}  // namespace

bool ListenForEngine(ManagementSocket* socket) {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr || tmpdir[0] != '/' ||
      !FolderTemplate(tmpdir, socket->folder, sizeof socket->folder))
    FolderTemplate("/tmp", socket->folder, sizeof socket->folder);
  if (mkdtemp(socket->folder) == nullptr) {
    std::fprintf(stderr, "bridge: cannot make a folder for the management socket: %s\n",
                 std::strerror(errno));
    // No folder was made, so a later cleanup must not try to remove this name.
    socket->folder[0] = '\0';
    return false;
  }
  // FolderTemplate left room for the name.
  size_t folder_length = std::strlen(socket->folder);
  std::memcpy(socket->path, socket->folder, folder_length);
  socket->path[folder_length] = '/';
  // sizeof includes the terminator, which ends the path.
  std::memcpy(socket->path + folder_length + 1, kSocketName, sizeof kSocketName);

  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket->path, std::strlen(socket->path) + 1);
  socket->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket->listener < 0 ||
      bind(socket->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket->listener, 1) != 0) {
    // The message comes before the cleanup, whose calls could change errno.
    std::fprintf(stderr, "bridge: cannot listen on %s: %s\n", socket->path, std::strerror(errno));
    CloseManagementSocket(socket);
    return false;
  }
  return true;
}

int AcceptEngine(ManagementSocket* socket) {
  int connection;
  do {
    connection = accept4(socket->listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (connection < 0 && errno == EINTR);
  // A connected socket no longer needs its name. After a failed accept the names stay until
  // CloseManagementSocket.
  if (connection >= 0) RemoveNames(socket);
  return connection;
}

void CloseManagementSocket(ManagementSocket* socket) {
  if (socket->listener >= 0) close(socket->listener);
  socket->listener = -1;
  RemoveNames(socket);
}

}  // namespace bridge
