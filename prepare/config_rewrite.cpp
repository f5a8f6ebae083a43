#include "prepare/config_rewrite.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "core/print_message.h"

const char kRewrittenConfigPath[] = "./config/ovpn.ovpn";
// Beside the file it replaces; the config list takes only names ending in
// ".ovpn".
const char kNewConfigTextPath[] = "./config/ovpn.ovpn.new";

namespace {

// The new text of the whole file: 1023 characters and the terminator. An
// append that would not fit leaves it unchanged and says so.
struct NewText {
  char text[1024];
  size_t length = 0;

  NewText() { text[0] = '\0'; }

  bool Append(const char* piece) {
    size_t n = std::strlen(piece);
    if (length + n + 1 > sizeof text) return false;
    std::memcpy(text + length, piece, n + 1);
    length += n;
    return true;
  }
};

// The port as signed decimal text; false when it needs more than 7
// characters.
bool PortText(int port, char (&temp_port)[8]) {
  int n = std::snprintf(temp_port, sizeof temp_port, "%d", port);
  return n > 0 && static_cast<size_t>(n) < sizeof temp_port;
}

// "remote SERVER PORT\n". When it does not fit, the text is given up whole.
bool AppendRemoteLine(NewText& save_buff, const char* server, const char* temp_port) {
  return save_buff.Append("remote ") && save_buff.Append(server) && save_buff.Append(" ") &&
         save_buff.Append(temp_port) && save_buff.Append("\n");
}

enum class ReadOutcome { kDone, kReadError, kTooLong, kNulByte };

// One piece as a line read of at most size-1 characters takes it: up to and
// with the next newline, or to the end of the file. Returns false on a read
// error. *nul is set when the piece holds a NUL byte, whose text behind it
// a terminated piece could not carry.
bool ReadPiece(std::FILE* file, char* piece, size_t size, bool* nul) {
  size_t n = 0;
  while (n + 1 < size) {
    int c = std::getc(file);
    if (c == EOF) break;
    if (c == '\0') *nul = true;
    piece[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  piece[n] = '\0';
  return !std::ferror(file);
}

// Reads the file piece by piece (at most 255 characters, up to and with a
// newline) into save_buff, replacing each piece that contains "remote".
ReadOutcome BuildNewText(std::FILE* file, const char* server, const char* temp_port,
                         NewText& save_buff, bool* replaced) {
  char temp_buff[256];
  for (;;) {
    // Zeroed before each read: a read that meets the end at once leaves it
    // empty, and nothing is appended.
    std::memset(temp_buff, 0, sizeof temp_buff);
    if (std::feof(file)) return ReadOutcome::kDone;
    bool nul = false;
    if (!ReadPiece(file, temp_buff, sizeof temp_buff, &nul)) return ReadOutcome::kReadError;
    // Refused rather than cut short: a file without an end made of NUL
    // bytes would otherwise be read for ever.
    if (nul) return ReadOutcome::kNulByte;
    bool fits;
    if (std::strstr(temp_buff, "remote") != nullptr) {
      fits = AppendRemoteLine(save_buff, server, temp_port);
      *replaced = true;
    } else {
      fits = save_buff.Append(temp_buff);
    }
    if (!fits) return ReadOutcome::kTooLong;
  }
}

// "r+" opens for writing without emptying the file.
bool CanBeWritten(const char* path) {
  std::FILE* file = platform::open_file(path, "r+");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Writes the whole text to a new file at `path`. On a short write or a
// failed flush or close it says so and removes the file.
bool WriteWholeFile(const char* path, const NewText& save_buff) {
  std::FILE* file = platform::create_replacement_file(path);
  if (file == nullptr) {
    PrintFormatted("Error: Failed to open the file\n");
    return false;
  }
  bool written = std::fwrite(save_buff.text, 1, save_buff.length, file) == save_buff.length;
  written = std::fflush(file) == 0 && written;
  bool closed = std::fclose(file) == 0;
  if (!written || !closed) std::remove(path);
  if (!written) {
    PrintFormatted("Error: Failed to write the file\n");
    return false;
  }
  if (!closed) {
    PrintFormatted("Error: Failed to close the file\n");
    return false;
  }
  return true;
}

// The config file is never left half written (a full disk would otherwise
// cost the user the file): the new text goes to a file beside it, which
// then takes its place in one step.
int WriteNewText(const NewText& save_buff) {
  // The replace would also take the place of a read-only file.
  if (!CanBeWritten(kRewrittenConfigPath)) {
    PrintFormatted("Error: Failed to open the file\n");
    return 0;
  }
  if (!WriteWholeFile(kNewConfigTextPath, save_buff)) return 0;
  if (!platform::replace_file(kNewConfigTextPath, kRewrittenConfigPath)) {
    uint32_t error = platform::last_error();
    std::remove(kNewConfigTextPath);
    PrintFormatted("Error: Failed to replace the file\n");
    PrintFormatted("last error = %d\n", static_cast<int>(error));
    return 0;
  }
  return 1;
}

}  // namespace

int RewriteRemoteLines(const char* server, int port) {
  // A line break in the server would add lines of its own to the engine's
  // configuration, which the engine would then obey.
  if (std::strpbrk(server, "\r\n") != nullptr) {
    PrintFormatted("Error: the server name holds a line break\n");
    return 0;
  }
  // A Ctrl-Z ends a text-mode read on Windows: the next rewrite would drop
  // every line behind it.
  if (std::strchr(server, '\x1a') != nullptr) {
    PrintFormatted("Error: the server name holds a Ctrl-Z\n");
    return 0;
  }
  char temp_port[8];
  if (!PortText(port, temp_port)) {
    PrintFormatted("Error: the port number is too long\n");
    return 0;
  }

  std::FILE* file = platform::open_file(kRewrittenConfigPath, "r");
  if (file == nullptr) {
    uint32_t error = platform::last_error();
    PrintFormatted("Error: Failed to open the file\n");
    PrintFormatted("last error = %d\n", static_cast<int>(error));
    return 0;
  }
  NewText save_buff;
  bool replaced = false;
  ReadOutcome outcome = BuildNewText(file, server, temp_port, save_buff, &replaced);
  std::fclose(file);

  if (outcome == ReadOutcome::kReadError) {
    PrintFormatted("Error: Failed to read the file\n");
    return 0;
  }
  if (outcome == ReadOutcome::kNulByte) {
    PrintFormatted("Error: the config file holds a NUL byte\n");
    return 0;
  }
  if (outcome == ReadOutcome::kTooLong) {
    PrintFormatted("Error: the new config file would be longer than 1023 characters\n");
    return 0;
  }
  if (!replaced) {
    PrintFormatted("Error: NO such string\n");
    return 0;
  }
  return WriteNewText(save_buff);
}
