// The agent's gate: the connections that have not yet proved the key
// (tools/relay/relay_protocol.h). They cost the agent one socket each and
// no process: the proof exchange runs here, in the agent's own loop, and
// only a relay that has proved the key leaves the gate. At most
// kMaxWaiting connections wait at once, each for at most kProofTimeoutMs.
#pragma once

#include <poll.h>

#include <cstdint>

#include "tools/relay/relay_protocol.h"

namespace agent {

constexpr int kMaxWaiting = 16;

struct Waiting {
  int fd = -1;
  int64_t accepted_ms = 0;
  bool answered = false;  // the challenge came and the agent's answer went out
  size_t got = 0;         // bytes of the challenge, then of the relay's proof
  unsigned char challenge[relay::kChallengeBytes];
  unsigned char agent_nonce[relay::kNonceBytes];
  unsigned char proof[relay::kProofBytes];
};

struct Gate {
  unsigned char key[relay::kKeyBytes];
  Waiting waiting[kMaxWaiting];
};

// Takes a new connection (it is made non-blocking) to wait for its proof.
// When every place is taken, the connection that has waited longest is
// closed to make room, so that idle connections cannot lock relays out.
void Admit(Gate* gate, int fd, int64_t now_ms);
// The waiting connections as poll entries; returns how many. `deadline_ms`
// becomes the earliest time at which one of them is late (unchanged when
// none waits).
int WaitingFds(const Gate& gate, pollfd fds[kMaxWaiting], int64_t* deadline_ms);
// Takes what each waiting connection has sent, answers a whole challenge
// with the agent's proof, and closes a connection that is late, closed, or
// whose challenge or proof is wrong. Returns how many proved the key; their
// sockets, blocking again, are in `proved` and now the caller's.
int Advance(Gate* gate, int64_t now_ms, int proved[kMaxWaiting]);
// Closes every waiting connection (a forked run closes its copies).
void CloseAll(Gate* gate);

}  // namespace agent
