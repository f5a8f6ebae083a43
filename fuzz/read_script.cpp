/*
 * Serves each read from the queue's front item and consumes it, so two readers of one script need
 * separate copies.
 */
#include "fuzz/read_script.h"

bool TakeRead(ReadQueue& queue, uint32_t size, std::string* bytes, uint32_t* error) {
  bytes->clear();
  if (queue.empty()) {
    *error = kScriptBrokenPipe;
    return false;
  }
  ReadItem& front = queue.front();
  switch (front.kind) {
    case ReadItem::Kind::kFailure:
      *error = front.error;
      queue.pop_front();
      return false;
    case ReadItem::Kind::kEmptySuccess:
      *error = front.error;
      queue.pop_front();
      return true;
    case ReadItem::Kind::kBytes:
      break;
  }
  // Never joins items: 5 bytes in front and size 1023 give 5.
  size_t n = front.bytes.size() < size ? front.bytes.size() : size;
  bytes->assign(front.bytes, 0, n);
  front.bytes.erase(0, n);
  // Left in place, a used-up item would give the next read an empty success.
  if (front.bytes.empty()) queue.pop_front();
  return true;
}
