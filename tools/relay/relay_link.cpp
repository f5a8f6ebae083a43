/*
 * Keeps the relay's one connection in file-wide state. ConnectToAgent prepares the lock and the
 * socket and runs the proof exchange; frames may pass only after it returns kProved. SendAll and
 * ReceiveAll turn partial transfers into whole ones. Sending takes a lock, receiving takes none,
 * so a single thread should read.
 */
#include "tools/relay/relay_link.h"

#include <ws2tcpip.h>

#include <cstring>

#include "tools/relay/relay_proof.h"

namespace relay {
namespace {

SOCKET link = INVALID_SOCKET;
CRITICAL_SECTION send_lock;

// A size of 0 succeeds without touching `bytes`, which lets a frame without data pass nullptr.
bool SendAll(const char* bytes, int size) {
  while (size > 0) {
    int sent = send(link, bytes, size, 0);
    if (sent <= 0) return false;
    bytes += sent;
    size -= sent;
  }
  return true;
}

bool ReceiveAll(char* bytes, uint32_t size) {
  while (size > 0) {
    int got = recv(link, bytes, static_cast<int>(size), 0);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<uint32_t>(got);
  }
  return true;
}

void SetReceiveTimeout(DWORD ms) {
  setsockopt(link, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

Link ProveEachOther(const unsigned char key[kKeyBytes]) {
  unsigned char challenge[kChallengeBytes];
  std::memcpy(challenge, kChallengeTag, sizeof kChallengeTag);
  unsigned char* relay_nonce = challenge + sizeof kChallengeTag;
  if (!FreshNonce(relay_nonce, kNonceBytes)) return Link::kFailed;
  if (!SendAll(reinterpret_cast<char*>(challenge), sizeof challenge)) return Link::kNotProved;
  SetReceiveTimeout(kProofTimeoutMs);
  unsigned char answer[kAgentAnswerBytes];
  if (!ReceiveAll(reinterpret_cast<char*>(answer), sizeof answer)) return Link::kNotProved;
  // The answer is the agent's nonce in bytes 0 to 31, then its proof in bytes 32 to 63.
  const unsigned char* agent_nonce = answer;
  unsigned char expected[kProofBytes], own[kProofBytes];
  if (!ProofOf(key, kAgentRole, relay_nonce, agent_nonce, expected)) return Link::kFailed;
  // Checked before the relay's own proof is computed or sent, so an unproved peer receives only
  // the challenge.
  if (!SameProof(expected, answer + kNonceBytes)) return Link::kNotProved;
  if (!ProofOf(key, kRelayRole, relay_nonce, agent_nonce, own)) return Link::kFailed;
  // 0 removes the limit: an engine may stay silent for longer than the proof time, and a time-out
  // would look like a broken connection.
  SetReceiveTimeout(0);
  return SendAll(reinterpret_cast<char*>(own), sizeof own) ? Link::kProved : Link::kFailed;
}

}  // namespace

Link ConnectToAgent(unsigned port, const unsigned char key[kKeyBytes]) {
  InitializeCriticalSection(&send_lock);
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Link::kFailed;
  link = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (link == INVALID_SOCKET) return Link::kFailed;
  sockaddr_in agent = {};
  agent.sin_family = AF_INET;
  agent.sin_port = htons(static_cast<u_short>(port));
  agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(link, reinterpret_cast<sockaddr*>(&agent), sizeof agent) != 0) return Link::kUnreachable;
  // Header and data go out in separate sends; without this, a small second one could wait for the
  // first to be acknowledged.
  BOOL no_delay = TRUE;
  setsockopt(link, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
  return ProveEachOther(key);
}

bool SendFrame(unsigned char type, const void* data, uint32_t length) {
  unsigned char header[kFrameHeaderSize];
  EncodeFrameHeader(type, length, header);
  // Held across both sends, or another thread's frame could land between this header and its data.
  EnterCriticalSection(&send_lock);
  bool ok = SendAll(reinterpret_cast<const char*>(header), sizeof header) &&
            SendAll(static_cast<const char*>(data), static_cast<int>(length));
  LeaveCriticalSection(&send_lock);
  return ok;
}

bool ReceiveFrame(unsigned char* type, char* data, uint32_t* length) {
  unsigned char header[kFrameHeaderSize];
  if (!ReceiveAll(reinterpret_cast<char*>(header), sizeof header)) return false;
  *type = header[0];
  *length = DecodeLength(header + 1);
  // The length is checked before any data is read, so a buffer of kMaxFrameData bytes cannot be
  // overrun.
  return *length <= kMaxFrameData && ReceiveAll(data, *length);
}

}  // namespace relay
