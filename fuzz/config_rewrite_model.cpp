#include "fuzz/config_rewrite_model.h"

#include <algorithm>
#include <string>

namespace {

constexpr size_t kPieceSize = 255;   // a piece: at most this much, through a '\n'
constexpr size_t kMostBytes = 1048576;  // the file before, and the text after
constexpr size_t kMostPortText = 7;
const std::string kLimit = std::to_string(kMostBytes);

using Failure = RewriteExpected::Failure;

RewriteExpected Failed(Failure failure, const std::string& printed) {
  RewriteExpected e;
  e.failure = failure;
  e.printed = printed;
  return e;
}

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A directive's name: not "remote", and wherever "remote" stands in it,
// it is one whole part between '-' (tls-remote, remote-cert-tls; and
// verify-x509-name, which lacks it). Read as its parts.
bool NamesAKeptDirective(const std::string& name) {
  if (name == "remote") return false;
  size_t begin = 0;
  for (;;) {
    size_t dash = name.find('-', begin);
    std::string part = name.substr(begin, dash == std::string::npos ? std::string::npos : dash - begin);
    if (part != "remote" && part.find("remote") != std::string::npos) return false;
    if (dash == std::string::npos) return true;
    begin = dash + 1;
  }
}

// The rule for a line, read from the whole line: its first word (after a
// byte order mark at the start of the file, blanks and one "--") is a
// directive name (see NamesAKeptDirective).
bool LineIsKept(const std::string& in, size_t begin, size_t end) {
  size_t i = begin;
  if (begin == 0 && in.compare(0, 3, "\xEF\xBB\xBF") == 0) i += 3;
  while (i < end && (in[i] == ' ' || in[i] == '\t')) ++i;
  if (end - i >= 2 && in.compare(i, 2, "--") == 0) i += 2;
  if (i >= end || !IsAsciiLetter(static_cast<unsigned char>(in[i]))) return false;
  size_t word_end = i;
  while (word_end < end) {
    unsigned char u = static_cast<unsigned char>(in[word_end]);
    if (!(IsAsciiLetter(u) || (u >= '0' && u <= '9') || u == '-')) break;
    ++word_end;
  }
  return NamesAKeptDirective(in.substr(i, word_end - i));
}

std::string StepMessage(WriteStep step) {
  switch (step) {
    case WriteStep::kWrite:
    case WriteStep::kFlush:
      return "Error: Failed to write the file\nlast error = 8\n";
    case WriteStep::kLength:
      return "Error: Failed to set the length of the file\nlast error = 8\n";
    case WriteStep::kClose:
      return "Error: Failed to close the file\nlast error = 8\n";
    case WriteStep::kNone:
      break;
  }
  return "";
}

}  // namespace

RewriteExpected ExpectedRewrite(const ConfigFileBefore& before, const std::string& server, int port) {
  if (server.find('\r') != std::string::npos || server.find('\n') != std::string::npos)
    return Failed(Failure::kServerLineBreak, "Error: the server name holds a line break\n");
  if (server.find('\x1a') != std::string::npos)
    return Failed(Failure::kServerCtrlZ, "Error: the server name holds a Ctrl-Z\n");
  std::string port_text = std::to_string(port);
  if (port_text.size() > kMostPortText) return Failed(Failure::kPortTooLong, "Error: the port number is too long\n");
  if (!before.exists) return Failed(Failure::kNoFile, "Error: Failed to open the file\nlast error = 2\n");
  if (before.is_folder) return Failed(Failure::kReadError, "");

  const std::string& in = before.bytes;
  // Only the first 1 MiB is ever read.
  if (in.find('\0') < kMostBytes)
    return Failed(Failure::kNulByte, "Error: the config file holds a NUL byte\n");
  if (in.size() > kMostBytes)
    return Failed(Failure::kFileTooLong, "Error: the config file is longer than " + kLimit + " bytes\n");

  size_t first_feed = in.find('\n');
  const std::string file_line_end = first_feed != std::string::npos && first_feed > 0 && in[first_feed - 1] == '\r'
                                        ? "\r\n"
                                        : "\n";
  std::string out;
  bool replaced = false;
  for (size_t begin = 0; begin < in.size();) {
    // One line, with its line feed (the last may lack it).
    size_t feed = in.find('\n', begin);
    size_t end = feed == std::string::npos ? in.size() : feed + 1;
    bool kept = LineIsKept(in, begin, end);
    // The line in pieces of 255, each tested by itself.
    for (size_t at = begin; at < end; at += kPieceSize) {
      size_t n = std::min(kPieceSize, end - at);
      if (kept || in.substr(at, n).find("remote") == std::string::npos) {
        out.append(in, at, n);
        continue;
      }
      std::string line_end;
      if (n >= 2 && in.compare(at + n - 2, 2, "\r\n") == 0) line_end = "\r\n";
      else if (in[at + n - 1] == '\n') line_end = "\n";
      else line_end = file_line_end;
      out += "remote " + server + " " + port_text + line_end;
      replaced = true;
    }
    begin = end;
  }
  if (out.size() > kMostBytes)
    return Failed(Failure::kTextTooLong, "Error: the new config file would be longer than " + kLimit + " bytes\n");
  if (!replaced) return Failed(Failure::kNoRemote, "Error: NO such string\n");

  if (before.fails != WriteStep::kNone) {
    RewriteExpected e = Failed(Failure::kWriteFailed, StepMessage(before.fails));
    // The way back runs every step again (a failed close opens the file
    // again first); its failure is made only by a step other than the
    // first failure's.
    if (before.way_back_fails != WriteStep::kNone && before.way_back_fails != before.fails) {
      e.printed += "Error: Failed to write the old text back: the file may be damaged\nlast error = 8\n"
                   "Its old text stays in ./config/ovpn.ovpn.recovery: the next dial-up puts it back\n";
      e.file_kept = false;
    }
    return e;
  }
  RewriteExpected e;
  e.file = out;
  return e;
}
