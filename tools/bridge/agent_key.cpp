#include "tools/bridge/agent_key.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace agent {

bool MakeSecret(char secret[relay::kSecretDigits + 1]) {
  unsigned char bytes[relay::kSecretDigits / 2];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    secret[2 * i] = kDigits[bytes[i] >> 4];
    secret[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  secret[relay::kSecretDigits] = '\0';
  return true;
}

bool WriteKeyFile(const char* path, unsigned port, const char* secret) {
  char line[relay::kSecretDigits + 16];
  int size = std::snprintf(line, sizeof line, "%u %s\n", port, secret);
  if (size <= 0 || static_cast<size_t>(size) >= sizeof line) return false;
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0 && write(fd, line, static_cast<size_t>(size)) == size;
  return close(fd) == 0 && ok;
}

bool SecretsMatch(const char* given, const char* secret) {
  unsigned char difference = 0;
  for (size_t i = 0; i < relay::kSecretDigits; ++i)
    difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return difference == 0;
}

}  // namespace agent
