// Answers to the engine's credential prompts. Each handler looks for its
// prompt at the very start of a connection's pending output text, writes
// the answer to the run's engine input, and blanks the text so that an
// answered prompt is never handed out as a line.
//
// An engine reads each answer before it asks again. One that asks while
// the answer before still waits unread in its input would only get answer
// after answer piled up there: it gets none any more, and its run is told
// once, so that it can end the run.
#pragma once

#include "platform/platform.h"

// The prompt answers of one run.
struct PromptAnswers {
  platform::Handle engine_input;         // the plug-in's end of the engine's input
  // The engine's end of its input, asked what the engine has not read
  // yet; null where it cannot be had (every prompt is then answered).
  platform::Handle engine_input_reader;
  // Called once, when the engine asks before it has read the last answer.
  void (*asks_without_reading)(void* owner);
  void* owner;
  bool engine_not_reading;  // set from that call on: nothing more is answered
};

// "Enter PEM pass phrase:" gets "\r\n", "Enter Private Key Password:" gets
// "\n": both are answered with an empty reply.
void AnswerPassphrasePrompt(char* text, PromptAnswers& answers);

// "Enter Auth Username:" gets the stored user name and then the stored
// password, in two writes with no line end added ("\n" stands for an empty
// one).
void AnswerAuthPrompt(char* text, PromptAnswers& answers);

// "Enter Auth Password:" is dropped: the password went with the user name.
void SkipPasswordPrompt(char* text);

// The three above in that order, again while they take a prompt off the
// text: the pending-text handler of a run's line reader, with the run's
// PromptAnswers as its context.
void AnswerPrompts(char* text, void* answers);
