#include "prepare/config_rewrite.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/print_message.h"
#include "platform/platform.h"

namespace {

constexpr size_t kPieceSize = 255;  // the most one read takes
const char kRemote[] = "remote";
constexpr size_t kRemoteLength = sizeof kRemote - 1;

// A text of at most kMostConfigBytes bytes, without a terminator.
struct Text {
  char bytes[kMostConfigBytes];
  size_t length;

  // False, and the text unchanged, when the bytes do not fit.
  bool Append(const char* data, size_t n) {
    if (n > sizeof bytes - length) return false;
    std::memcpy(bytes + length, data, n);
    length += n;
    return true;
  }
  bool Append(const char* text) { return Append(text, std::strlen(text)); }
};

// The file's old bytes, kept until the new ones are on the disk, and its
// new text. Static (no path of the stage allocates), so one rewrite at a
// time: the dial-up runs it under dial_lock.
Text g_old_text;
Text g_new_text;

// The port as signed decimal text; false when it needs more than 7
// characters.
bool PortText(int port, char (&temp_port)[8]) {
  int n = std::snprintf(temp_port, sizeof temp_port, "%d", port);
  return n > 0 && static_cast<size_t>(n) < sizeof temp_port;
}

void PrintLastError(uint32_t error) { PrintFormatted("last error = %d\n", static_cast<int>(error)); }

enum class Outcome { kDone, kReadError, kNulByte, kFileTooLong, kTextTooLong };

// The whole file into `old`, in binary. A NUL byte is refused as it always
// was (a NUL would end a piece read as a terminated text).
Outcome ReadWholeFile(std::FILE* file, Text& old) {
  old.length = std::fread(old.bytes, 1, sizeof old.bytes, file);
  if (std::ferror(file)) return Outcome::kReadError;
  if (std::memchr(old.bytes, '\0', old.length) != nullptr) return Outcome::kNulByte;
  if (old.length == sizeof old.bytes && std::fgetc(file) != EOF) return Outcome::kFileTooLong;
  if (std::ferror(file)) return Outcome::kReadError;
  return Outcome::kDone;
}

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
const char* FileLineEnd(const Text& old) {
  const char* feed = static_cast<const char*>(std::memchr(old.bytes, '\n', old.length));
  return feed != nullptr && feed > old.bytes && feed[-1] == '\r' ? "\r\n" : "\n";
}

// The line end that a replaced piece gets.
const char* LineEndFor(const char* piece, size_t n, const char* file_line_end) {
  if (n >= 2 && piece[n - 2] == '\r' && piece[n - 1] == '\n') return "\r\n";
  if (n >= 1 && piece[n - 1] == '\n') return "\n";
  return file_line_end;
}

// "remote SERVER PORT" and its line end. When it does not fit, the text is
// given up whole.
bool AppendRemoteLine(Text& text, const char* server, const char* temp_port, const char* line_end) {
  return text.Append("remote ") && text.Append(server) && text.Append(" ") && text.Append(temp_port) &&
         text.Append(line_end);
}

// The new text from the old bytes, piece by piece. Pieces that stay are
// copied in runs, up to the next replaced one.
Outcome BuildNewText(const Text& old, const char* server, const char* temp_port, Text& text, bool* replaced) {
  text.length = 0;
  const char* const end = old.bytes + old.length;
  const char* const file_line_end = FileLineEnd(old);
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
        return Outcome::kTextTooLong;
      *replaced = true;
      run = pos + n;
    }
    pos += n;
  }
  if (!text.Append(old.bytes + run, old.length - run)) return Outcome::kTextTooLong;
  return Outcome::kDone;
}

// Writes the old bytes back over the first `changed` bytes of the file,
// gives it its old length again and closes it. True when the file is as it
// was; else *error is the last error of the step that failed.
bool WriteOldBytesBack(std::FILE* file, size_t changed, uint32_t* error) {
  size_t back = changed < g_old_text.length ? changed : g_old_text.length;
  size_t written = 0;
  bool restored = platform::write_file_at(file, 0, g_old_text.bytes, back, &written) &&
                  platform::set_file_length(file, g_old_text.length) && platform::flush_file(file);
  if (!restored) *error = platform::last_error();
  bool closed = platform::close_file(file);
  if (restored && !closed) *error = platform::last_error();
  return restored && closed;
}

// A step after the file was opened for writing failed: its message, the
// old bytes back, and 0. A null `file`: the close failed, and the file is
// opened again for the way back.
int FailAndRestore(std::FILE* file, const char* message, size_t changed) {
  uint32_t error = platform::last_error();
  PrintFormatted("%s", message);
  PrintLastError(error);
  if (file == nullptr) file = platform::open_file(kRewrittenConfigPath, "r+b");
  if (file == nullptr) error = platform::last_error();
  if (file == nullptr || !WriteOldBytesBack(file, changed, &error)) {
    PrintFormatted("Error: Failed to write the old text back: the file may be damaged\n");
    PrintLastError(error);
  }
  return 0;
}

// The new text over the old, from the file's start; then its length, the
// flush and the close. Any failure writes the old bytes back.
int WriteInPlace(std::FILE* file) {
  size_t written = 0;
  if (!platform::write_file_at(file, 0, g_new_text.bytes, g_new_text.length, &written))
    return FailAndRestore(file, "Error: Failed to write the file\n", written);
  // From here on every old byte may have changed.
  const size_t all = g_old_text.length;
  if (!platform::set_file_length(file, g_new_text.length))
    return FailAndRestore(file, "Error: Failed to set the length of the file\n", all);
  if (!platform::flush_file(file)) return FailAndRestore(file, "Error: Failed to write the file\n", all);
  if (!platform::close_file(file)) return FailAndRestore(nullptr, "Error: Failed to close the file\n", all);
  return 1;
}

int Rewrite(const char* server, const char* temp_port) {
  // One open for reading and writing: the file written is the file read.
  std::FILE* file = platform::open_file(kRewrittenConfigPath, "r+b");
  const bool writable = file != nullptr;
  if (!writable) {
    // It may still be read: a file without a remote line says so first.
    file = platform::open_file(kRewrittenConfigPath, "rb");
    if (file == nullptr) {
      uint32_t error = platform::last_error();
      PrintFormatted("Error: Failed to open the file\n");
      PrintLastError(error);
      return 0;
    }
  }
  // Unbuffered: the reads go straight into the static record, and the
  // stream allocates no buffer of its own.
  std::setvbuf(file, nullptr, _IONBF, 0);
  bool replaced = false;
  Outcome outcome = ReadWholeFile(file, g_old_text);
  if (outcome == Outcome::kDone) outcome = BuildNewText(g_old_text, server, temp_port, g_new_text, &replaced);
  if (outcome != Outcome::kDone || !replaced || !writable) {
    std::fclose(file);  // only read: nothing to lose
    switch (outcome) {
      case Outcome::kReadError:
        PrintFormatted("Error: Failed to read the file\n");
        return 0;
      case Outcome::kNulByte:
        PrintFormatted("Error: the config file holds a NUL byte\n");
        return 0;
      case Outcome::kFileTooLong:
        PrintFormatted("Error: the config file is longer than %u bytes\n", static_cast<unsigned>(kMostConfigBytes));
        return 0;
      case Outcome::kTextTooLong:
        PrintFormatted("Error: the new config file would be longer than %u bytes\n",
                       static_cast<unsigned>(kMostConfigBytes));
        return 0;
      case Outcome::kDone:
        break;
    }
    PrintFormatted(replaced ? "Error: Failed to open the file\n" : "Error: NO such string\n");
    return 0;
  }
  return WriteInPlace(file);
}

}  // namespace

int RewriteRemoteLines(const char* server, int port) {
  // A line break in the server would add lines of its own to the engine's
  // configuration, which the engine would then obey.
  if (std::strpbrk(server, "\r\n") != nullptr) {
    PrintFormatted("Error: the server name holds a line break\n");
    return 0;
  }
  // A Ctrl-Z ends a text-mode read on Windows, as the engine's own read of
  // its configuration may be: the lines behind it would be lost to it.
  if (std::strchr(server, '\x1a') != nullptr) {
    PrintFormatted("Error: the server name holds a Ctrl-Z\n");
    return 0;
  }
  char temp_port[8];
  if (!PortText(port, temp_port)) {
    PrintFormatted("Error: the port number is too long\n");
    return 0;
  }
  return Rewrite(server, temp_port);
}
