// The agent's secret and the key file that hands it to its relay
// (tools/relay/relay_protocol.h): only a process that can read the file,
// that is the agent's own user, can speak to the agent.
#pragma once

#include <cstddef>

#include "tools/relay/relay_protocol.h"

namespace agent {

// Fresh random secret: kSecretDigits lower-case hex digits and a NUL.
bool MakeSecret(char secret[relay::kSecretDigits + 1]);
// Writes "PORT SECRET\n" to a new file at `path`, mode 0600. Whatever was
// at `path` (a file or a symbolic link) is removed first and never written
// through.
bool WriteKeyFile(const char* path, unsigned port, const char* secret);
// Compares the first kSecretDigits bytes in a time that does not depend on
// where they differ.
bool SecretsMatch(const char* given, const char* secret);

}  // namespace agent
