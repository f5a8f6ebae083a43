// The relay's half of the proof exchange (relay_protocol.h), on the
// system's own cryptography (BCrypt).
#pragma once

#include <cstddef>

#include "tools/relay/relay_protocol.h"

namespace relay {

// `size` bytes from the system's random number generator.
bool FreshNonce(unsigned char* out, size_t size);
// HMAC-SHA256 of `data` under `key`.
bool Hmac256(const unsigned char* key, size_t key_size, const unsigned char* data, size_t size,
             unsigned char out[kProofBytes]);
// The proof of `role` for the two nonces.
bool ProofOf(const unsigned char key[kKeyBytes], const char* role, const unsigned char relay_nonce[kNonceBytes],
             const unsigned char agent_nonce[kNonceBytes], unsigned char out[kProofBytes]);
// Compares two proofs in a time that does not depend on where they differ.
bool SameProof(const unsigned char* a, const unsigned char* b);

}  // namespace relay
