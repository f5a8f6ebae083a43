/*
 * Keeps the plug-in's answers in a fixed ring. AddRead cuts a read into lines and queues each one,
 * TakeAnswer hands out the oldest and wipes its slot, and both keep `first` and `count` in step.
 */
#include "tools/bridge/answers.h"

#include <string.h>  // explicit_bzero: credentials do not stay in memory

#include <cstring>

namespace bridge {

namespace {

void Queue(AnswerQueue* queue, const char* text, size_t length) {
  // A full queue drops the new answer, so those already waiting keep their order.
  if (queue->count == kMaxQueuedAnswers) {
    ++queue->dropped;
    return;
  }
  // With first = 6 and count = 3 the new answer goes to slot 9 % 8 = 1.
  char* slot = queue->answers[(queue->first + queue->count) % kMaxQueuedAnswers];
  if (length > kAnswerSize - 1) length = kAnswerSize - 1;
  std::memcpy(slot, text, length);
  slot[length] = '\0';
  ++queue->count;
}

}  // namespace

void AddRead(AnswerQueue* queue, const char* data, size_t size) {
  const char* start = data;
  const char* end = data + size;
  while (start < end) {
    const char* line_end = static_cast<const char*>(std::memchr(start, '\n', end - start));
    if (line_end == nullptr) {
      Queue(queue, start, end - start);  // the read ends the answer
      return;
    }
    size_t length = line_end - start;
    if (length > 0 && start[length - 1] == '\r') --length;
    Queue(queue, start, length);
    start = line_end + 1;
  }
}

bool TakeAnswer(AnswerQueue* queue, char* answer, size_t size) {
  // A zero `size` must stop here, because size - 1 below would wrap around.
  if (queue->count == 0 || size == 0) return false;
  char* slot = queue->answers[queue->first];
  size_t length = std::strlen(slot);
  if (length > size - 1) length = size - 1;
  std::memcpy(answer, slot, length);
  answer[length] = '\0';
  explicit_bzero(slot, kAnswerSize);
  queue->first = (queue->first + 1) % kMaxQueuedAnswers;
  --queue->count;
  return true;
}

// `dropped` is left as it is and goes on counting across clears.
void ClearAnswers(AnswerQueue* queue) {
  explicit_bzero(queue->answers, sizeof queue->answers);
  queue->first = 0;
  queue->count = 0;
}

}  // namespace bridge
