/*
 * Makes the agent's random key as hex text, writes it with the port to a private file, and takes
 * that file away again. WriteKeyFile hands back the exact text it wrote, and RemoveKeyFile unlinks
 * only a file that still holds this text.
 */
#include "tools/bridge/agent_key.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace agent {

bool MakeSecret(char secret[relay::kSecretDigits + 1]) {
  unsigned char bytes[relay::kKeyBytes];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // The high half goes first: byte 0x3f becomes the digits "3f".
    secret[2 * i] = kDigits[bytes[i] >> 4];
    secret[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  secret[relay::kSecretDigits] = '\0';
  return true;
}

bool WriteKeyFile(const char* path, unsigned port, const char* secret, KeyFileIdentity* written) {
  KeyFileIdentity text;
  int size = std::snprintf(text.line, sizeof text.line, "%u %s\n", port, secret);
  // snprintf returns the length it wanted, so a result at or above the buffer size means the text
  // was cut.
  if (size <= 0 || static_cast<size_t>(size) >= sizeof text.line) return false;
  text.size = static_cast<size_t>(size);
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0 && write(fd, text.line, text.size) == size;
  if (close(fd) != 0 || !ok) return false;
  *written = text;
  return true;
}

void RemoveKeyFile(const char* path, const KeyFileIdentity& written) {
  if (written.size == 0) return;
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // The spare byte makes a file longer than the written text give a larger count, so it does not
  // match.
  char found[sizeof written.line + 1];
  ssize_t got = read(fd, found, sizeof found);
  close(fd);
  if (got == static_cast<ssize_t>(written.size) && std::memcmp(found, written.line, written.size) == 0) unlink(path);
}

}  // namespace agent
