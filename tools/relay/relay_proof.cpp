/*
 * Computes and compares the HMAC-SHA256 proofs through BCrypt. ProofOf lays out the role and both
 * nonces and has Hmac256 hash them; SameProof then compares a result with the peer's. No state is
 * kept between calls, and after a false from the first three the output must not be used.
 */
#include "tools/relay/relay_proof.h"

#include <windows.h>
#include <bcrypt.h>

namespace relay {

bool FreshNonce(unsigned char* out, size_t size) {
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool Hmac256(const unsigned char* key, size_t key_size, const unsigned char* data, size_t size,
             unsigned char out[kProofBytes]) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The chain stops at the first failing call, and `hash` stays null if creation failed, so the
  // cleanup below serves every outcome.
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, const_cast<PUCHAR>(key),
                                            static_cast<ULONG>(key_size), 0)) &&
            BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0)) &&
            BCRYPT_SUCCESS(BCryptFinishHash(hash, out, static_cast<ULONG>(kProofBytes), 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

bool ProofOf(const unsigned char key[kKeyBytes], const char* role, const unsigned char relay_nonce[kNonceBytes],
             const unsigned char agent_nonce[kNonceBytes], unsigned char out[kProofBytes]) {
  unsigned char input[kProofInputBytes];
  ProofInput(role, relay_nonce, agent_nonce, input);
  return Hmac256(key, kKeyBytes, input, sizeof input, out);
}

bool SameProof(const unsigned char* a, const unsigned char* b) {
  unsigned char difference = 0;
  // Gathers differing bits without leaving early: 0x41 against 0x43 gives 0x02, which later equal
  // bytes cannot clear.
  for (size_t i = 0; i < kProofBytes; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace relay
