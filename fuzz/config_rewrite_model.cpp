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
  std::string port_text = std::to_string(port);
  if (port_text.size() > kMostPortText) return Failed(Failure::kPortTooLong);
  if (!before.exists) return Failed(Failure::kNoFile);
  if (before.is_folder) return Failed(Failure::kReadError);

  const std::string remote_line = "remote " + server + " " + port_text + "\n";
  const std::string& in = before.bytes;
  std::string out;
  bool replaced = false;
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
    piece = piece.substr(0, piece.find('\0'));
    if (piece.find("remote") != std::string::npos) {
      out += remote_line;
      replaced = true;
    } else {
      out += piece;
    }
    if (out.size() > kMostFileText) return Failed(Failure::kTooLong);
  }
  if (!replaced) return Failed(Failure::kNoRemote);
  RewriteExpected e;
  e.file = out;
  return e;
}
