// The agent's key and the key file that hands it to its relay
// (tools/relay/relay_protocol.h): only a process that can read the file,
// that is the agent's own user, can prove the key to the agent.
#pragma once

#include <cstddef>

#include "tools/relay/relay_protocol.h"

namespace agent {

// What the agent wrote, so that it removes its own file and no other: the
// key is fresh for each agent, so the text tells the files apart.
struct KeyFileIdentity {
  char line[relay::kSecretDigits + 16] = {};
  size_t size = 0;
};

// Fresh random key: kSecretDigits lower-case hex digits and a NUL.
bool MakeSecret(char secret[relay::kSecretDigits + 1]);
// Writes "PORT SECRET\n" to a new file at `path`, mode 0600. Whatever was
// at `path` (a file or a symbolic link) is removed first and never written
// through.
bool WriteKeyFile(const char* path, unsigned port, const char* secret, KeyFileIdentity* written);
// Removes the file at `path` if it is still the one the agent wrote (a
// later agent may have replaced it). Safe in a signal handler.
void RemoveKeyFile(const char* path, const KeyFileIdentity& written);

}  // namespace agent
