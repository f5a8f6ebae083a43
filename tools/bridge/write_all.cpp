#include "tools/bridge/write_all.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace bridge {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // send() for a socket (MSG_NOSIGNAL), write() for a pipe or a file.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace bridge
