/*
 * Steps through one request at a time: each step writes its prompt, waits for an answer, sends the
 * reply and then rests until AcknowledgeReply. NextRelayAction does one thing per call, so the
 * caller repeats it until kNone.
 */
#include "tools/bridge/prompt_relay.h"

#include <string.h>  // explicit_bzero

#include <cstdio>
#include <cstring>

namespace bridge {

namespace {

bool AsksUsername(const PromptRelay& relay) {
  return relay.request.with_username && relay.answered == 0;
}

}  // namespace

void StartRequest(PromptRelay* relay, const CredentialRequest& request) {
  relay->request = request;
  relay->steps = request.with_username ? 2 : 1;
  relay->answered = 0;
  relay->prompted = false;
  relay->awaiting_ack = false;
}

void AcknowledgeReply(PromptRelay* relay) { relay->awaiting_ack = false; }

bool IsCommandResult(const char* line) {
  return std::strncmp(line, "SUCCESS:", 8) == 0 || std::strncmp(line, "ERROR:", 6) == 0;
}

RelayAction NextRelayAction(PromptRelay* relay, AnswerQueue* answers, char* text, size_t size) {
  // Covers the idle state too, where both counts are 0.
  if (relay->answered == relay->steps || relay->awaiting_ack) return RelayAction::kNone;
  const bool username = AsksUsername(*relay);
  if (!relay->prompted) {
    std::snprintf(text, size, "Enter %s %s:", relay->request.type,
                  username ? "Username" : "Password");
    relay->prompted = true;
    return RelayAction::kWritePrompt;
  }
  char answer[kAnswerSize];
  // prompted stays true while no answer is there, so the prompt is not written twice.
  if (!TakeAnswer(answers, answer, sizeof answer)) return RelayAction::kNone;
  bool fits = FormatCredentialReply(text, size, username ? "username" : "password",
                                    relay->request.type, answer);
  explicit_bzero(answer, sizeof answer);
  // The step is over even when the reply does not fit; nothing is sent then, so there is no result
  // to wait for.
  ++relay->answered;
  relay->prompted = false;
  relay->awaiting_ack = fits;
  if (!fits) {
    std::fprintf(stderr, "bridge: an answer for '%s' does not fit in a reply\n", relay->request.type);
    return RelayAction::kNone;
  }
  return RelayAction::kSendReply;
}

}  // namespace bridge
