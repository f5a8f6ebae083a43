/*
 * Builds and compares the proofs with libcrypto and the kernel's random source. ProofOf lays the
 * role and both nonces out as one message and computes its HMAC-SHA256 under the key, and
 * SameProof compares two such results.
 */
#include "tools/bridge/agent_proof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

namespace agent {

bool FreshNonce(unsigned char* out, size_t size) {
  // A short count is a failure too, so true means that all of `out` was filled.
  return getrandom(out, size, 0) == static_cast<ssize_t>(size);
}

bool Hmac256(const unsigned char* key, size_t key_size, const unsigned char* data, size_t size,
             unsigned char out[relay::kProofBytes]) {
  unsigned int length = 0;
  return HMAC(EVP_sha256(), key, static_cast<int>(key_size), data, size, out, &length) != nullptr &&
         length == relay::kProofBytes;
}

bool ProofOf(const unsigned char key[relay::kKeyBytes], const char* role,
             const unsigned char relay_nonce[relay::kNonceBytes], const unsigned char agent_nonce[relay::kNonceBytes],
             unsigned char out[relay::kProofBytes]) {
  unsigned char input[relay::kProofInputBytes];
  relay::ProofInput(role, relay_nonce, agent_nonce, input);
  return Hmac256(key, relay::kKeyBytes, input, sizeof input, out);
}

bool SameProof(const unsigned char* a, const unsigned char* b) {
  return CRYPTO_memcmp(a, b, relay::kProofBytes) == 0;
}

}  // namespace agent
