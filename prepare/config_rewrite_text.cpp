#include "prepare/config_rewrite_text.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kPieceSize = 255;  // the most one read takes
const char kRemote[] = "remote";
constexpr size_t kRemoteLength = sizeof kRemote - 1;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameCharacter(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '-'; }

// True for the name of a directive whose line is kept: any name but
// "remote" in which "remote" stands only as a part between '-' (the
// engine's remote-cert-tls, tls-remote, persist-remote-ip, ...), or not at
// all (verify-x509-name, route: "remote" is in their values). A name with
// "remote" inside a longer part (remotely, xremote) is no directive.
bool NamesAKeptDirective(const char* name, size_t n) {
  if (n == kRemoteLength && std::memcmp(name, kRemote, kRemoteLength) == 0) return false;
  for (size_t at = 0; at + kRemoteLength <= n; ++at) {
    if (std::memcmp(name + at, kRemote, kRemoteLength) != 0) continue;
    const bool starts_a_part = at == 0 || name[at - 1] == '-';
    const bool ends_a_part = at + kRemoteLength == n || name[at + kRemoteLength] == '-';
    if (!starts_a_part || !ends_a_part) return false;
  }
  return true;
}

// True when the line that starts at `line` (and runs at most to `end`) has
// a first word that names such a directive: the line is copied whole (see
// config_rewrite.h for what a first word is).
bool KeepsItsLine(const char* line, const char* end, bool file_start) {
  const char* p = line;
  if (file_start && end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (end - p >= 2 && p[0] == '-' && p[1] == '-') p += 2;
  if (p == end || !IsLetter(*p)) return false;
  const char* name = p;
  while (p < end && IsNameCharacter(*p)) ++p;
  return NamesAKeptDirective(name, static_cast<size_t>(p - name));
}

bool HoldsRemote(const char* piece, size_t n) {
  const char* const end = piece + n;
  for (const char* p = piece; end - p >= static_cast<ptrdiff_t>(kRemoteLength); ++p) {
    p = static_cast<const char*>(std::memchr(p, kRemote[0], static_cast<size_t>(end - p)));
    if (p == nullptr || end - p < static_cast<ptrdiff_t>(kRemoteLength)) return false;
    if (std::memcmp(p, kRemote, kRemoteLength) == 0) return true;
  }
  return false;
}

// One piece: up to and with the next line feed, at most kPieceSize bytes.
size_t PieceLength(const char* piece, size_t left) {
  size_t most = left < kPieceSize ? left : kPieceSize;
  const char* feed = static_cast<const char*>(std::memchr(piece, '\n', most));
  return feed != nullptr ? static_cast<size_t>(feed - piece) + 1 : most;
}

// The file's own line end: "\r\n" when its first line feed follows a
// carriage return, else "\n".
const char* FileLineEnd(const ConfigText& old) {
  const char* feed = static_cast<const char*>(std::memchr(old.bytes, '\n', old.length));
  return feed != nullptr && feed > old.bytes && feed[-1] == '\r' ? "\r\n" : "\n";
}

// The line end that a replaced piece gets.
const char* LineEndFor(const char* piece, size_t n, const char* file_line_end) {
  if (n >= 2 && piece[n - 2] == '\r' && piece[n - 1] == '\n') return "\r\n";
  if (n >= 1 && piece[n - 1] == '\n') return "\n";
  return file_line_end;
}

// "remote SERVER PORT" and its line end. Returns 1, or 0 when it does not
// fit: the text is then given up whole.
int AppendRemoteLine(ConfigText& text, const char* server, const char* temp_port, const char* line_end) {
  return text.Append("remote ") && text.Append(server) && text.Append(" ") && text.Append(temp_port) &&
         text.Append(line_end);
}

}  // namespace

RewriteTexts g_rewrite_texts;

int ConfigText::Append(const char* data, size_t n) {
  if (n > sizeof bytes - length) return 0;
  std::memcpy(bytes + length, data, n);
  length += n;
  return 1;
}

int ConfigText::Append(const char* text) { return Append(text, std::strlen(text)); }

int PortText(int port, char (&temp_port)[8]) {
  int n = std::snprintf(temp_port, sizeof temp_port, "%d", port);
  return n > 0 && static_cast<size_t>(n) < sizeof temp_port ? 1 : 0;
}

// Piece by piece; pieces that stay are copied in runs, up to the next
// replaced one.
NewText BuildNewText(const ConfigText& old, const char* server, const char* temp_port, ConfigText& text) {
  text.length = 0;
  const char* const end = old.bytes + old.length;
  const char* const file_line_end = FileLineEnd(old);
  bool replaced = false;
  bool line_kept = false;
  size_t run = 0;  // the start of the pieces not yet copied
  for (size_t pos = 0; pos < old.length;) {
    const char* piece = old.bytes + pos;
    size_t n = PieceLength(piece, old.length - pos);
    // A line's later pieces go with its first word.
    if (pos == 0 || old.bytes[pos - 1] == '\n') line_kept = KeepsItsLine(piece, end, pos == 0);
    if (!line_kept && HoldsRemote(piece, n)) {
      if (!text.Append(old.bytes + run, pos - run) ||
          !AppendRemoteLine(text, server, temp_port, LineEndFor(piece, n, file_line_end)))
        return NewText::kTooLong;
      replaced = true;
      run = pos + n;
    }
    pos += n;
  }
  if (!text.Append(old.bytes + run, old.length - run)) return NewText::kTooLong;
  return replaced ? NewText::kBuilt : NewText::kNoRemote;
}
