// A reference model of the engine output line reader and its prompt
// handlers, written from the reader's rules on plain strings, without the
// reader's buffers: the fuzz target checks the reader against it call by
// call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/read_script.h"

// What one call of the reader did.
struct ReaderCall {
  int result = 0;
  std::string line;                  // when result is 1
  std::vector<uint32_t> read_sizes;  // every read asked for, in order
  std::vector<WriteAttempt> writes;  // the prompt answers, in order
  std::string messages;              // everything printed
};

class LineReaderModel {
 public:
  static constexpr int kSlots = 50;

  // The stored credentials (as the dial-up keeps them) and the rule by
  // which the engine's input refuses writes.
  LineReaderModel(std::string user_name, std::string password, uint8_t write_fail_mask);

  // One call on `slot`, reading from `queue`.
  ReaderCall Call(int slot, ReadQueue& queue);

  bool Pending(int slot) const { return slots_[slot].pending; }
  const std::string& PendingText(int slot) const { return slots_[slot].text; }

 private:
  struct Slot {
    bool pending = false;
    std::string text;
  };

  void RunHandlers(int slot, ReaderCall& call);
  void RunHandlersOnce(std::string& text, int slot, ReaderCall& call);
  void Answer(int slot, const std::string& bytes, const char* failure_message, ReaderCall& call);
  void AnswerCredential(int slot, const std::string& credential, const char* failure_message,
                        ReaderCall& call);

  Slot slots_[kSlots];
  std::string user_name_;
  std::string password_;
  uint8_t write_fail_mask_;
  uint32_t writes_made_ = 0;
};
