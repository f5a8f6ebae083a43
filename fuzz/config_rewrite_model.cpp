#include "fuzz/config_rewrite_model.h"

#include <string>

namespace {

constexpr size_t kPieceSize = 255;   // a read takes at most this much, through a '\n'
constexpr size_t kMostFileText = 1023;
constexpr size_t kMostPortText = 7;

using Failure = RewriteExpected::Failure;

RewriteExpected Failed(Failure failure) {
  RewriteExpected e;
  e.failure = failure;
  return e;
}

}  // namespace

RewriteExpected ExpectedRewrite(const ConfigFileBefore& before, const std::string& server, int port) {
  if (server.find_first_of("\r\n") != std::string::npos) return Failed(Failure::kServerLineBreak);
  if (server.find('\x1a') != std::string::npos) return Failed(Failure::kServerCtrlZ);
  std::string port_text = std::to_string(port);
  if (port_text.size() > kMostPortText) return Failed(Failure::kPortTooLong);
  if (!before.exists) return Failed(Failure::kNoFile);
  if (before.is_folder) return Failed(Failure::kReadError);

  const std::string remote_line = "remote " + server + " " + port_text + "\n";
  const std::string& in = before.bytes;
  std::string out;
  bool replaced = false;
  bool nul_in_text = false;
  size_t pos = 0;
  bool at_end = false;  // set only by a read that runs into the end
  while (!at_end) {
    std::string piece;
    while (piece.size() < kPieceSize) {
      if (pos == in.size()) {
        at_end = true;
        break;
      }
      char c = in[pos++];
      piece += c;
      if (c == '\n') break;
    }
    // The piece is handled as text: it ends at a NUL byte.
    size_t nul = piece.find('\0');
    if (nul != std::string::npos) {
      nul_in_text = true;
      piece.resize(nul);
    }
    if (piece.find("remote") != std::string::npos) {
      out += remote_line;
      replaced = true;
    } else {
      out += piece;
    }
    if (out.size() > kMostFileText) {
      RewriteExpected e = Failed(Failure::kTooLong);
      e.nul_in_text = nul_in_text;
      return e;
    }
  }
  RewriteExpected e;
  if (!replaced) e = Failed(Failure::kNoRemote);
  else if (before.replace_fails) e = Failed(Failure::kReplaceFailed);
  e.file = e.failure == Failure::kNone ? out : std::string();
  e.nul_in_text = nul_in_text;
  return e;
}
