#include "prepare/config_rewrite.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/print_message.h"
#include "platform/platform.h"
#include "prepare/config_rewrite_recovery.h"
#include "prepare/config_rewrite_text.h"

namespace {

ConfigText& g_old_text = g_rewrite_texts.old_text;
ConfigText& g_new_text = g_rewrite_texts.new_text;

void PrintLastError(uint32_t error) { PrintFormatted("last error = %d\n", static_cast<int>(error)); }

// Prints why the stage fails (a message with no value in it) and returns 0.
int Fail(const char* message) {
  PrintFormatted("%s", message);
  return 0;
}

// The whole file into `old`, in binary. A NUL byte is refused as it always
// was (a NUL would end a piece read as a terminated text). Returns 1, or 0
// after printing why.
int ReadWholeFile(std::FILE* file, ConfigText& old) {
  old.length = std::fread(old.bytes, 1, sizeof old.bytes, file);
  if (std::ferror(file)) return Fail("Error: Failed to read the file\n");
  if (std::memchr(old.bytes, '\0', old.length) != nullptr)
    return Fail("Error: the config file holds a NUL byte\n");
  if (old.length == sizeof old.bytes && std::fgetc(file) != EOF) {
    PrintFormatted("Error: the config file is longer than %u bytes\n", static_cast<unsigned>(kMostConfigBytes));
    return 0;
  }
  if (std::ferror(file)) return Fail("Error: Failed to read the file\n");
  return 1;
}

// The new text of `old` into `text`. Returns 1, or 0 after printing why.
int NewTextOf(const ConfigText& old, const char* server, const char* temp_port, ConfigText& text) {
  switch (BuildNewText(old, server, temp_port, text)) {
    case NewText::kBuilt: return 1;
    case NewText::kNoRemote: return Fail("Error: NO such string\n");
    case NewText::kTooLong: break;
  }
  PrintFormatted("Error: the new config file would be longer than %u bytes\n",
                 static_cast<unsigned>(kMostConfigBytes));
  return 0;
}

// Prints that the old bytes could not be written back, and where they
// wait, and returns 0.
int OldBytesNotBack(uint32_t error) {
  PrintFormatted("Error: Failed to write the old text back: the file may be damaged\n");
  PrintLastError(error);
  PrintFormatted("Its old text stays in %s: the next dial-up puts it back\n", kRecoveryPath);
  return 0;
}

// Writes the old bytes back over the first `changed` bytes of the file,
// gives it its old length again and closes it. Returns 1 when the file is
// as it was, or 0 after printing why.
int WriteOldBytesBack(std::FILE* file, size_t changed) {
  size_t back = changed < g_old_text.length ? changed : g_old_text.length;
  size_t written = 0;
  bool restored = platform::write_file_at(file, 0, g_old_text.bytes, back, &written) &&
                  platform::set_file_length(file, g_old_text.length) && platform::flush_file(file);
  uint32_t error = platform::last_error();
  bool closed = platform::close_file(file);
  if (restored && !closed) error = platform::last_error();
  if (restored && closed) return 1;
  return OldBytesNotBack(error);
}

// The old bytes back over the file after a failed step. A null `file`:
// the file is closed already, and is opened again for the way back.
// Returns 1 when the file is as it was, or 0 after printing so: the
// recovery copy then stays, for the next dial-up to put back.
int PutOldBytesBack(std::FILE* file, size_t changed) {
  if (file == nullptr) file = platform::open_rewritten_file(kRewrittenConfigPath, "r+b");
  if (file == nullptr) return OldBytesNotBack(platform::last_error());
  return WriteOldBytesBack(file, changed);
}

// A step after the file was opened for writing failed: its message, the
// old bytes back, the recovery copy gone once they are, and 0.
int FailAndRestore(std::FILE* file, const char* message, size_t changed) {
  uint32_t error = platform::last_error();
  PrintFormatted("%s", message);
  PrintLastError(error);
  if (PutOldBytesBack(file, changed)) DropRecoveryCopy();
  return 0;
}

// The new text over the old, from the file's start; then its length, the
// flush and the close; then the recovery copy goes. Any failure writes the
// old bytes back.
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
  // A recovery copy left behind would make the next dial-up put the old
  // bytes back: the file goes back to them now, and the stage fails until
  // the copy can go.
  if (!DropRecoveryCopy()) {
    if (PutOldBytesBack(nullptr, all))
      PrintFormatted("%s holds its old text again: remove %s by hand, then dial again\n", kRewrittenConfigPath,
                     kRecoveryPath);
    return 0;
  }
  return 1;
}

int Rewrite(const char* server, int port, const char* temp_port) {
  // One open for reading and writing: the file written is the file read.
  std::FILE* file = platform::open_rewritten_file(kRewrittenConfigPath, "r+b");
  const bool writable = file != nullptr;
  if (!writable) {
    // It may still be read: a file without a remote line says so first.
    file = platform::open_rewritten_file(kRewrittenConfigPath, "rb");
  }
  RewriteUnderWay rewrite = {&g_old_text, &g_new_text, {}, server, port};
  uint64_t length = 0;
  if (file != nullptr && !platform::get_file_facts(file, &rewrite.config, &length)) {
    std::fclose(file);
    file = nullptr;
  }
  if (file == nullptr) {
    uint32_t error = platform::last_error();
    PrintFormatted("Error: Failed to open the file\n");
    PrintLastError(error);
    return 0;
  }
  // Unbuffered: the reads go straight into the static record, and the
  // stream allocates no buffer of its own.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const bool built = ReadWholeFile(file, g_old_text) && NewTextOf(g_old_text, server, temp_port, g_new_text);
  if (!built || !writable) {
    std::fclose(file);  // only read: nothing to lose
    // A file that could be read but not opened for writing fails here.
    return built ? Fail("Error: Failed to open the file\n") : 0;
  }
  // Before the first byte changes: the record of the rewrite on the disk
  // beside it.
  if (!KeepRecoveryCopy(rewrite)) {
    std::fclose(file);
    return 0;
  }
  return WriteInPlace(file);
}

}  // namespace

int RewriteRemoteLines(const char* server, int port) {
  // What a rewrite that did not finish left is put right first.
  if (!PutBackInterruptedRewrite()) return 0;
  // A line break in the server would add lines of its own to the engine's
  // configuration, which the engine would then obey.
  if (std::strpbrk(server, "\r\n") != nullptr) return Fail("Error: the server name holds a line break\n");
  // A Ctrl-Z ends a text-mode read on Windows, as the engine's own read of
  // its configuration may be: the lines behind it would be lost to it.
  if (std::strchr(server, '\x1a') != nullptr) return Fail("Error: the server name holds a Ctrl-Z\n");
  char temp_port[8];
  if (!PortText(port, temp_port)) return Fail("Error: the port number is too long\n");
  return Rewrite(server, port, temp_port);
}
