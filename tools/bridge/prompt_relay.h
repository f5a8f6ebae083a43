// Turns the engine's requests for credentials into the prompts that the
// engine writes when it asks on a console ("Enter Auth Username:", then
// "Enter Auth Password:"; "Enter Private Key Password:"), and the answers
// to those prompts into the engine's replies. As on a console, the next
// prompt is shown once the engine has taken the answer to the one before.
#pragma once

#include <cstddef>

#include "tools/bridge/answers.h"
#include "tools/bridge/management_protocol.h"

namespace bridge {

struct PromptRelay {
  CredentialRequest request;
  int steps = 0;  // 0: no request; 2: user name and password; 1: password
  int answered = 0;
  bool prompted = false;      // the current step's prompt has been written
  bool awaiting_ack = false;  // a reply has gone; the engine has not taken it yet
};

enum class RelayAction {
  kNone,         // wait for an answer or a request
  kWritePrompt,  // write `text` to standard output
  kSendReply,    // send `text` to the engine
};

// Starts a request; one still unanswered is given up.
void StartRequest(PromptRelay* relay, const CredentialRequest& request);
// The engine has answered a command ("SUCCESS: ..." or "ERROR: ...").
void AcknowledgeReply(PromptRelay* relay);
// True for the management lines that answer a command.
bool IsCommandResult(const char* line);
// The next thing to do, with its text in `text` (of `size` bytes). A reply
// holds a credential: the caller wipes it once it is sent.
RelayAction NextRelayAction(PromptRelay* relay, AnswerQueue* answers, char* text, size_t size);

}  // namespace bridge
