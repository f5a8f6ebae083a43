/*
 * Holds new connections in a fixed table until each proves the shared key, without blocking on a
 * slow one. Admit fills a slot, WaitingFds lists the sockets to poll, and Advance moves each
 * through challenge, answer and proof as bytes arrive. The table owns a descriptor until it is
 * dropped, closed by CloseAll or handed out by Advance. A negative fd marks a free slot.
 */
#include "tools/bridge/agent_gate.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/bridge/agent_proof.h"

namespace agent {
namespace {

void Drop(Waiting* w, const char* why) {
  std::fprintf(stderr, "kavo-agent: closed a connection that %s\n", why);
  close(w->fd);
  *w = Waiting();
}

void SetBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Reads up to `size` more bytes into `buffer` after the `*got` already
// there. False when the peer has closed or the connection broke.
bool ReadMore(int fd, unsigned char* buffer, size_t size, size_t* got) {
  while (*got < size) {
    ssize_t n = read(fd, buffer + *got, size - *got);
    if (n > 0) {
      *got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Having nothing to read yet is no failure: the bytes so far stay counted in *got and a later
    // call goes on from there. A return of 0 means the peer has closed.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// The agent's answer to a whole challenge: its nonce and its proof.
bool Answer(const Gate& gate, Waiting* w) {
  if (std::memcmp(w->challenge, relay::kChallengeTag, sizeof relay::kChallengeTag) != 0) return false;
  const unsigned char* relay_nonce = w->challenge + sizeof relay::kChallengeTag;
  unsigned char answer[relay::kAgentAnswerBytes];
  if (!FreshNonce(w->agent_nonce, relay::kNonceBytes) ||
      !ProofOf(gate.key, relay::kAgentRole, relay_nonce, w->agent_nonce, answer + relay::kNonceBytes))
    return false;
  std::memcpy(answer, w->agent_nonce, relay::kNonceBytes);
  w->answered = true;
  // The same counter serves the challenge and then the proof, so it must restart here.
  w->got = 0;
  // A partial send counts as failure. MSG_NOSIGNAL keeps a vanished peer from killing the process
  // with SIGPIPE.
  return send(w->fd, answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof answer);
}

bool RelayProved(const Gate& gate, const Waiting& w) {
  unsigned char expected[relay::kProofBytes];
  return ProofOf(gate.key, relay::kRelayRole, w.challenge + sizeof relay::kChallengeTag, w.agent_nonce, expected) &&
         SameProof(expected, w.proof);
}

}  // namespace

void Admit(Gate* gate, int fd, int64_t now_ms) {
  Waiting* place = nullptr;
  for (Waiting& w : gate->waiting)
    if (w.fd < 0) {
      place = &w;
      break;
    }
  // With no free slot, the longest-waiting connection gives way to the new one.
  if (place == nullptr) {
    place = &gate->waiting[0];
    for (Waiting& w : gate->waiting)
      if (w.accepted_ms < place->accepted_ms) place = &w;
    Drop(place, "waited longest while too many waited for their proof");
  }
  SetBlocking(fd, false);
  place->fd = fd;
  place->accepted_ms = now_ms;
}

int WaitingFds(const Gate& gate, pollfd fds[kMaxWaiting], int64_t* deadline_ms) {
  int count = 0;
  for (const Waiting& w : gate.waiting) {
    if (w.fd < 0) continue;
    fds[count++] = {w.fd, POLLIN, 0};
    // The deadline is only ever lowered, so the caller's own earlier one stands.
    int64_t late = w.accepted_ms + relay::kProofTimeoutMs;
    if (late < *deadline_ms) *deadline_ms = late;
  }
  return count;
}

int Advance(Gate* gate, int64_t now_ms, int proved[kMaxWaiting]) {
  int count = 0;
  for (Waiting& w : gate->waiting) {
    if (w.fd < 0) continue;
    if (!w.answered) {
      if (!ReadMore(w.fd, w.challenge, sizeof w.challenge, &w.got)) {
        Drop(&w, "closed before its challenge");
        continue;
      }
      if (w.got == sizeof w.challenge && !Answer(*gate, &w)) {
        Drop(&w, "sent no relay's challenge");
        continue;
      }
    }
    // Not an else: a proof that arrived with the challenge is read in the same pass.
    if (w.answered) {
      if (!ReadMore(w.fd, w.proof, sizeof w.proof, &w.got)) {
        Drop(&w, "closed before its proof");
        continue;
      }
      if (w.got == sizeof w.proof) {
        if (!RelayProved(*gate, w)) {
          Drop(&w, "did not prove the key");
          continue;
        }
        SetBlocking(w.fd, true);
        proved[count++] = w.fd;
        // Clears the slot without closing, because the descriptor now belongs to the caller.
        w = Waiting();
        continue;
      }
    }
    // Tested after reading, so a proof completed in this pass still counts.
    if (now_ms >= w.accepted_ms + relay::kProofTimeoutMs) Drop(&w, "gave no proof of the key in time");
  }
  return count;
}

void CloseAll(Gate* gate) {
  for (Waiting& w : gate->waiting)
    if (w.fd >= 0) {
      close(w.fd);
      w = Waiting();
    }
}

}  // namespace agent
