// Fuzz target: the engine output line reader with its prompt handlers,
// fed scripted output in random pieces on two connections' slots, and
// checked call by call against the reference model: the result, the line,
// every read asked for, every answer written to the engine and every
// message must agree.
//
// Input layout:
//   byte 0        slots: bits 0-1 pick the first slot, bits 2-3 the second
//   byte 1        write failures: bit n % 8 fails the n-th answer written
//   user name     up to a NUL byte (at most 49 characters are kept)
//   password      up to a NUL byte
//   engine output, with these bytes taken as commands:
//     0xFF        ends a piece: the next read begins with the next piece
//     0xFE e      a read that fails, leaving error e % 4 of {6, 109, 0, 232}
//     0xFD e      a read that succeeds with no bytes, leaving that error
//     0xFC        the engine ends; the output after it goes to the other slot
//     0xFB n b    the byte b, 16 * n times
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/line_reader.h"
#include "engine/prompts.h"
#include "fuzz/captured_messages.h"
#include "fuzz/line_reader_model.h"
#include "fuzz/scripted_platform.h"
#include "core/bounded_text.h"
#include "core/records.h"

namespace {

const int kSlotChoices[4] = {0, 1, 48, 49};
const uint32_t kErrorChoices[4] = {6, 109, 0, 232};

// The output of one engine run, on one slot.
struct Run {
  int slot = 0;
  ReadQueue reads;
};

struct Input {
  int slots[2] = {0, 1};
  uint8_t write_fail_mask = 0;
  std::string user_name;
  std::string password;
  std::vector<Run> runs;
};

std::string TakeText(const uint8_t*& p, const uint8_t* end) {
  std::string text;
  while (p < end && *p != 0) text += static_cast<char>(*p++);
  if (p < end) ++p;
  return text;
}

Input Parse(const uint8_t* data, size_t size) {
  Input in;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  uint8_t choice = p < end ? *p++ : 0;
  in.slots[0] = kSlotChoices[choice & 3];
  in.slots[1] = kSlotChoices[(choice >> 2) & 3];
  if (in.slots[1] == in.slots[0]) in.slots[1] = (in.slots[0] + 7) % MAX_CONNECTIONS;
  in.write_fail_mask = p < end ? *p++ : 0;
  in.user_name = TakeText(p, end);
  in.password = TakeText(p, end);

  int which = 0;
  in.runs.push_back(Run{in.slots[which], {}});
  std::string piece;
  auto end_piece = [&] {
    if (piece.empty()) return;
    ReadItem item;
    item.bytes = piece;
    in.runs.back().reads.push_back(item);
    piece.clear();
  };
  while (p < end) {
    uint8_t b = *p++;
    if (b == 0xFF) {
      end_piece();
    } else if (b == 0xFE || b == 0xFD) {
      end_piece();
      ReadItem item;
      item.kind = b == 0xFE ? ReadItem::Kind::kFailure : ReadItem::Kind::kEmptySuccess;
      item.error = kErrorChoices[(p < end ? *p++ : 0) & 3];
      in.runs.back().reads.push_back(item);
    } else if (b == 0xFC) {
      end_piece();
      which = 1 - which;
      in.runs.push_back(Run{in.slots[which], {}});
    } else if (b == 0xFB) {
      size_t n = p < end ? *p++ : 0;
      char c = static_cast<char>(p < end ? *p++ : 'x');
      piece.append(16 * n, c);
    } else {
      piece += static_cast<char>(b);
    }
  }
  end_piece();
  return in;
}

std::string SizesText(const std::vector<uint32_t>& sizes) {
  std::string text;
  for (uint32_t size : sizes) text += " " + std::to_string(size);
  return text;
}

// What the reader did in one call, beside what the model expected.
struct ReaderSaw {
  int result = 0;
  std::string line;
  std::vector<uint32_t> read_sizes;
  size_t writes = 0;
  std::string messages;
};

[[noreturn]] void Disagree(const char* what, int slot, const ReaderCall& expected, const ReaderSaw& saw) {
  std::fprintf(stderr, "line reader and model disagree (%s) on slot %d\n", what, slot);
  std::fprintf(stderr, "  model:  result %d, line [%s] (%zu), reads%s, %zu writes, messages [%s]\n",
               expected.result, expected.line.c_str(), expected.line.size(),
               SizesText(expected.read_sizes).c_str(), expected.writes.size(), expected.messages.c_str());
  std::fprintf(stderr, "  reader: result %d, line [%s] (%zu), reads%s, %zu writes, messages [%s]\n", saw.result,
               saw.result == 1 ? saw.line.c_str() : "", saw.result == 1 ? saw.line.size() : 0,
               SizesText(saw.read_sizes).c_str(), saw.writes, saw.messages.c_str());
  std::abort();
}

// One call of the reader and of the model on the same script; any
// difference ends the program.
int CallBoth(LineReaderModel& model, int slot, ScriptedOutput& output, ReadQueue& model_reads) {
  ReaderCall expected = model.Call(slot, model_reads);

  // Exactly the 1024 bytes the reader may use: AddressSanitizer stops a
  // write past them.
  std::unique_ptr<char[]> line(new char[kLineSize]);
  std::memset(line.get(), '\x5A', kLineSize);
  output.read_sizes.clear();
  // One carry-over per slot, for the life of the program, as each
  // connection's run keeps its own.
  static CarryOver carries[MAX_CONNECTIONS];
  // No reader of the scripted input can be asked: every prompt is answered.
  PromptAnswers answers = {ScriptedInputHandle(slot), nullptr, nullptr, nullptr, false};
  int result = ReadLineFromStdOut(&output, carries[slot], line.get(), PendingTextHandler{AnswerPrompts, &answers});
  std::vector<WriteAttempt> writes = TakeScriptedWrites();
  std::string messages = TakeCapturedMessages();

  ReaderSaw saw;
  saw.result = result;
  size_t length = strnlen(line.get(), kLineSize);
  saw.line.assign(line.get(), length);
  saw.read_sizes = output.read_sizes;
  saw.writes = writes.size();
  saw.messages = messages;
  if (result != expected.result) Disagree("result", slot, expected, saw);
  if (result == 1) {
    if (length == kLineSize) Disagree("line not terminated", slot, expected, saw);
    if (saw.line != expected.line) Disagree("line", slot, expected, saw);
  } else {
    for (int i = 0; i < kLineSize; ++i)
      if (line[i] != '\x5A') Disagree("line written on a failed call", slot, expected, saw);
  }
  if (output.read_sizes != expected.read_sizes) Disagree("reads", slot, expected, saw);
  if (!(writes == expected.writes)) Disagree("answers written", slot, expected, saw);
  if (messages != expected.messages) Disagree("messages", slot, expected, saw);
  if (output.queue.size() != model_reads.size()) Disagree("output consumed", slot, expected, saw);
  return result;
}

// Calls the reader until the run's output is used up and the engine has
// ended (the call that finds the pipe broken with nothing left to read).
void ReadRun(LineReaderModel& model, const Run& run) {
  ScriptedOutput output;
  output.queue = run.reads;
  ReadQueue model_reads = run.reads;
  size_t bytes = 0;
  for (const ReadItem& item : run.reads) bytes += item.bytes.size() + 1;
  for (size_t calls = 0;; ++calls) {
    if (calls > 2 * bytes + kLineSize + 8) {
      std::fprintf(stderr, "the reader makes no progress on slot %d\n", run.slot);
      std::abort();
    }
    int result = CallBoth(model, run.slot, output, model_reads);
    if (result == 0 && model_reads.empty()) return;
  }
}

// Brings a slot back to clear, through the reader, comparing as it goes:
// queued lines come out one a call, a partial line is ended with a '\n'.
// The next input then starts, like a fresh library, with every slot clear,
// so that an input replays alone as it ran among others.
void Drain(LineReaderModel& model, int slot) {
  for (int calls = 0; model.Pending(slot); ++calls) {
    if (calls > 4 * kLineSize) {
      std::fprintf(stderr, "slot %d does not drain\n", slot);
      std::abort();
    }
    ScriptedOutput output;
    ReadQueue model_reads;
    if (model.PendingText(slot).find('\n') == std::string::npos) {
      ReadItem end_of_line;
      end_of_line.bytes = "\n";
      output.queue.push_back(end_of_line);
      model_reads.push_back(end_of_line);
    }
    CallBoth(model, slot, output, model_reads);
  }
  // A failing read shows how the reader holds the slot (clear: "int" in
  // its message) and changes nothing.
  ScriptedOutput output;
  ReadItem failure;
  failure.kind = ReadItem::Kind::kFailure;
  failure.error = kErrorChoices[0];
  output.queue.push_back(failure);
  ReadQueue model_reads = output.queue;
  CallBoth(model, slot, output, model_reads);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in = Parse(data, size);
  CopyText(session.auth_username, in.user_name.c_str());
  CopyText(session.auth_password, in.password.c_str());
  ResetScriptedInputs(in.write_fail_mask);
  TakeCapturedMessages();

  // The model keeps the credentials as the dial-up stores them.
  LineReaderModel model(session.auth_username, session.auth_password, in.write_fail_mask);
  for (const Run& run : in.runs) ReadRun(model, run);
  for (int slot : in.slots) Drain(model, slot);

  if (ScriptedHandleMisused()) {
    std::fprintf(stderr, "the reader used a handle it was not given\n");
    std::abort();
  }
  return 0;
}
