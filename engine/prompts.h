// Answers to the engine's credential prompts. Each handler looks for its
// prompt at the very start of a connection's pending output text, writes
// the answer to the run's engine input, and blanks the text so that an
// answered prompt is never handed out as a line.
#pragma once

#include "platform/platform.h"

// "Enter PEM pass phrase:" gets "\r\n", "Enter Private Key Password:" gets
// "\n": both are answered with an empty reply.
void AnswerPassphrasePrompt(char* text, platform::Handle engine_input);

// "Enter Auth Username:" gets the stored user name and then the stored
// password, in two writes with no line end added ("\n" stands for an empty
// one).
void AnswerAuthPrompt(char* text, platform::Handle engine_input);

// "Enter Auth Password:" is dropped: the password went with the user name.
void SkipPasswordPrompt(char* text);

// The three above in that order: the pending-text handler of a run's line
// reader, with the run's engine input as its context.
void AnswerPrompts(char* text, void* engine_input);
