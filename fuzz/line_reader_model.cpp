#include "fuzz/line_reader_model.h"

#include <cstring>
#include <utility>

namespace {

constexpr size_t kMaxLine = 1023;

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A line that ended at a '\n' loses one '\r' right before it.
std::string WithoutCarriageReturn(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// NUL bytes of the output would end the text early: the reader reads each
// one as '?'.
std::string AsText(std::string bytes) {
  for (char& c : bytes)
    if (c == '\0') c = '?';
  return bytes;
}

}  // namespace

LineReaderModel::LineReaderModel(std::string user_name, std::string password, uint8_t write_fail_mask)
    : user_name_(std::move(user_name)), password_(std::move(password)), write_fail_mask_(write_fail_mask) {}

void LineReaderModel::Answer(int slot, const std::string& bytes, const char* failure_message,
                             ReaderCall& call) {
  WriteAttempt w;
  w.connection = slot;
  w.bytes = bytes;
  w.ok = !ScriptedWriteFails(write_fail_mask_, writes_made_++);
  call.writes.push_back(w);
  if (!w.ok) {
    call.messages += failure_message;
    call.messages += '\n';
  }
}

void LineReaderModel::AnswerCredential(int slot, const std::string& credential,
                                       const char* failure_message, ReaderCall& call) {
  if (credential.empty())
    Answer(slot, "\n", "Error: failed to save \"\n\"", call);
  else
    Answer(slot, credential, failure_message, call);
}

void LineReaderModel::RunHandlers(int slot, ReaderCall& call) {
  // The handlers run again while they take a prompt off the text.
  std::string& text = slots_[slot].text;
  size_t length;
  do {
    length = text.size();
    RunHandlersOnce(text, slot, call);
  } while (text.size() != length);
}

void LineReaderModel::RunHandlersOnce(std::string& text, int slot, ReaderCall& call) {
  if (StartsWith(text, "Enter PEM pass phrase:")) {
    Answer(slot, "\r\n", "CR -> stdin failed", call);
    text.erase(0, std::strlen("Enter PEM pass phrase:"));
  }
  if (StartsWith(text, "Enter Private Key Password:")) {
    Answer(slot, "\n", "CR -> stdin failed!", call);
    text.erase(0, std::strlen("Enter Private Key Password:"));
  }
  if (StartsWith(text, "Enter Auth Username:")) {
    AnswerCredential(slot, user_name_, "Error: failed to save the name!", call);
    AnswerCredential(slot, password_, "Error: failed to save the psw!", call);
    text.erase(0, std::strlen("Enter Auth Username:"));
  }
  if (StartsWith(text, "Enter Auth Password:")) text.erase(0, std::strlen("Enter Auth Password:"));
}

ReaderCall LineReaderModel::Call(int slot, ReadQueue& queue) {
  ReaderCall call;
  Slot& s = slots_[slot];
  // What a read with the slot clear brought stays pending behind its first
  // line, even when nothing follows that line's '\n'.
  bool empty_rest_stays_pending = false;
  for (;;) {
    const bool with_pending = s.pending;
    if (with_pending) {
      RunHandlers(slot, call);
      size_t newline = s.text.find('\n');
      if (newline != std::string::npos) {
        call.result = 1;
        call.line = WithoutCarriageReturn(s.text.substr(0, newline));
        s.text.erase(0, newline + 1);
        s.pending = !s.text.empty() || empty_rest_stays_pending;
        return call;
      }
    }

    uint32_t size = static_cast<uint32_t>(kMaxLine - (with_pending ? s.text.size() : 0));
    call.read_sizes.push_back(size);
    std::string bytes;
    uint32_t error = 0;  // the reader clears the last error before it reads
    bool ok = TakeRead(queue, size, &bytes, &error);
    if (!ok || bytes.empty()) {
      if (error == kScriptBrokenPipe) {
        call.result = 0;
      } else {
        call.result = -1;
        call.messages += with_pending ? "Error: error reading from pipe in ReadLineFromStdOut()\n"
                                      : "Error: error reading from pipe int ReadLineFromStdOut()\n";
      }
      return call;
    }
    bytes = AsText(bytes);

    // Every read joins the pending text, and the handlers see the joined
    // text before a line is taken from it; only a full line without a '\n'
    // is returned as it stands, '\r' and all.
    std::string joined = (with_pending ? s.text : std::string()) + bytes;
    const bool has_newline = bytes.find('\n') != std::string::npos;
    if (!has_newline && joined.size() == kMaxLine) {
      call.result = 1;
      call.line = joined;
      s.pending = false;
      s.text.clear();
      return call;
    }
    s.text = joined;
    s.pending = true;
    empty_rest_stays_pending = !with_pending && has_newline;
  }
}
