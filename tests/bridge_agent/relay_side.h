// The relay's side of the proof exchange, for tests that stand in for the
// relay against the agent or its gate: a blocking socket, a key, and what
// the agent answered.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tools/bridge/agent_proof.h"
#include "tools/relay/relay_protocol.h"

namespace relay_side {

inline bool SendAll(int fd, const void* bytes, size_t size) {
  return send(fd, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

inline bool ReadAll(int fd, unsigned char* bytes, size_t size) {
  while (size > 0) {
    ssize_t got = recv(fd, bytes, size, 0);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

enum class Outcome { kProved, kAgentClosed, kAgentDidNotProve };

// Sends the challenge, checks the agent's proof against `key`, and answers
// with the relay's proof under `relay_key` (the same key unless a test
// gives the relay another).
inline Outcome Prove(int fd, const unsigned char* key, const unsigned char* relay_key = nullptr) {
  unsigned char challenge[relay::kChallengeBytes];
  std::memcpy(challenge, relay::kChallengeTag, sizeof relay::kChallengeTag);
  unsigned char* relay_nonce = challenge + sizeof relay::kChallengeTag;
  agent::FreshNonce(relay_nonce, relay::kNonceBytes);
  unsigned char answer[relay::kAgentAnswerBytes], expected[relay::kProofBytes], own[relay::kProofBytes];
  if (!SendAll(fd, challenge, sizeof challenge) || !ReadAll(fd, answer, sizeof answer)) return Outcome::kAgentClosed;
  agent::ProofOf(key, relay::kAgentRole, relay_nonce, answer, expected);
  if (!agent::SameProof(expected, answer + relay::kNonceBytes)) return Outcome::kAgentDidNotProve;
  agent::ProofOf(relay_key != nullptr ? relay_key : key, relay::kRelayRole, relay_nonce, answer, own);
  return SendAll(fd, own, sizeof own) ? Outcome::kProved : Outcome::kAgentClosed;
}

inline void KeyOf(const std::string& digits, unsigned char key[relay::kKeyBytes]) {
  relay::DecodeKey(digits.c_str(), key);
}

}  // namespace relay_side
