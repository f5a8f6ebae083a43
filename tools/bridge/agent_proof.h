// The agent's half of the proof exchange (tools/relay/relay_protocol.h),
// on OpenSSL's libcrypto.
#pragma once

#include <cstddef>

#include "tools/relay/relay_protocol.h"

namespace agent {

// `size` bytes from the kernel's random number generator.
bool FreshNonce(unsigned char* out, size_t size);
// HMAC-SHA256 of `data` under `key`.
bool Hmac256(const unsigned char* key, size_t key_size, const unsigned char* data, size_t size,
             unsigned char out[relay::kProofBytes]);
// The proof of `role` for the two nonces.
bool ProofOf(const unsigned char key[relay::kKeyBytes], const char* role,
             const unsigned char relay_nonce[relay::kNonceBytes], const unsigned char agent_nonce[relay::kNonceBytes],
             unsigned char out[relay::kProofBytes]);
// Compares two proofs in a time that does not depend on where they differ.
bool SameProof(const unsigned char* a, const unsigned char* b);

}  // namespace agent
