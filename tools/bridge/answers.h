// The answers that the plug-in writes to the bridge's standard input, one
// for each prompt, in the order they came.
//
// An answer ends at a line end ("\n"; a "\r" right before it is dropped),
// or, where a read ends without one, at the end of that read: the plug-in
// writes each credential in one write of its own without a line end, and
// the platform layer writes the engine's input in packet mode, so that each
// of its writes reaches the bridge as one read. Hosts that pass texts
// ending in "\n" give answers that end at their line ends.
#pragma once

#include <cstddef>

namespace bridge {

constexpr size_t kAnswerSize = 256;  // an answer holds at most 255 bytes
constexpr size_t kMaxQueuedAnswers = 8;

struct AnswerQueue {
  char answers[kMaxQueuedAnswers][kAnswerSize];
  size_t first = 0;  // index of the oldest answer
  size_t count = 0;
  size_t dropped = 0;  // answers that found the queue full
};

// Splits one read of standard input into answers and queues them.
void AddRead(AnswerQueue* queue, const char* data, size_t size);
// The oldest answer, copied into `answer` and wiped from the queue. False
// when none is queued.
bool TakeAnswer(AnswerQueue* queue, char* answer, size_t size);
// Wipes every queued answer.
void ClearAnswers(AnswerQueue* queue);

}  // namespace bridge
