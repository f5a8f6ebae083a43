#include "prepare/config_rewrite_recovery.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/fixed_names.h"
#include "core/print_message.h"
#include "platform/platform.h"
#include "prepare/config_rewrite.h"
#include "prepare/config_rewrite_record.h"

const char kRecoveryPath[] = KAVO_CONFIG_FOLDER "/" KAVO_ENGINE_CONFIG_FILE ".recovery";
const char kRecoveryDraftPath[] = KAVO_CONFIG_FOLDER "/" KAVO_ENGINE_CONFIG_FILE ".recovery.new";

namespace {

// Set-aside names: the name, the kind of what was found and a number.
constexpr int kMostSetAside = 99;
using AsideName = char[sizeof kRecoveryDraftPath + 24];
const char kStale[] = "stale";
const char kUnusable[] = "unusable";

void PrintLastError(uint32_t error) { PrintFormatted("last error = %d\n", static_cast<int>(error)); }

bool NoSuchFile(uint32_t error) {
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

// Gives `path` the first free name PATH.KIND-N, into `aside`. Returns 1,
// or 0 after printing why (with the last error of the rename that failed:
// kErrorAlreadyExists once every number is taken) and what to do.
int SetAside(const char* path, const char* kind, AsideName& aside) {
  uint32_t error = platform::kErrorAlreadyExists;
  for (int n = 1; n <= kMostSetAside; ++n) {
    std::snprintf(aside, sizeof aside, "%s.%s-%d", path, kind, n);
    if (platform::rename_file_unless_taken(path, aside)) return 1;
    error = platform::last_error();
    if (error != platform::kErrorAlreadyExists && error != platform::kErrorFileExists) break;
  }
  PrintFormatted("Error: Failed to set aside %s\n", path);
  PrintLastError(error);
  PrintFormatted("Move or remove %s by hand, then dial again; %s is kept as it is\n", path, kRewrittenConfigPath);
  return 0;
}

// ---- the recovery file -------------------------------------------------------

// What stands at the recovery name: a classification, not an error. Each
// kind leads the put back its own way.
enum class Found { kNothing, kRecord, kNotARecord, kUnreadable };

// Prints that the recovery file cannot be read, and what is left.
Found RecoveryFileUnreadable(uint32_t error) {
  PrintFormatted("Error: Failed to read the recovery file %s\n", kRecoveryPath);
  PrintLastError(error);
  PrintFormatted("It stays where it is, and %s is kept as it is: dial again once it can be read\n",
                 kRewrittenConfigPath);
  return Found::kUnreadable;
}

// Why what stands at the recovery name is not read from.
const char* RefusalOf(uint32_t error) {
  switch (error) {
    case platform::kErrorCantAccessFile: return "it is not a regular file";
    case platform::kErrorInvalidOwner: return "it is not this user's own file";
    case platform::kErrorFileTooLarge: return "it is longer than any record";
    default: return nullptr;
  }
}

// The recovery file's record: its header into `record`, the old bytes into
// texts.old_text and the server, terminated, into texts.found. A file that
// cannot be read is told here.
Found ReadRecoveryFile(RewriteTexts& texts, RecoveryRecord* record, const char** why) {
  std::FILE* file = platform::open_own_file(kRecoveryPath, kMostRecordBytes);
  if (file == nullptr) {
    uint32_t error = platform::last_error();
    if (NoSuchFile(error)) return Found::kNothing;
    *why = RefusalOf(error);
    if (*why != nullptr) return Found::kNotARecord;
    return RecoveryFileUnreadable(error);
  }
  platform::FileIdentity identity;
  uint64_t length = 0;
  unsigned char header[kRecordHeaderBytes];
  bool whole = platform::get_file_facts(file, &identity, &length) &&
               std::fread(header, 1, sizeof header, file) == sizeof header &&
               DecodeRecordHeader(header, record) && length == RecordLength(*record) &&
               std::fread(texts.old_text.bytes, 1, record->old_length, file) == record->old_length &&
               std::fread(texts.found.bytes, 1, record->server_length, file) == record->server_length;
  const bool read_error = std::ferror(file) != 0;
  std::fclose(file);
  // The C runtime keeps no system error of its own.
  if (read_error) return RecoveryFileUnreadable(platform::kErrorReadFault);
  texts.old_text.length = whole ? record->old_length : 0;
  if (!whole || Checksum(texts.old_text.bytes, texts.old_text.length) != record->old_checksum) {
    *why = "it is not a whole record";
    return Found::kNotARecord;
  }
  texts.found.bytes[record->server_length] = '\0';
  return Found::kRecord;
}

// What was at the recovery name goes aside; the config file stays as it is.
int SetAsideNotARecord(const char* why) {
  AsideName aside;
  if (!SetAside(kRecoveryPath, kUnusable, aside)) return 0;
  PrintFormatted("%s is no recovery file of this plug-in (%s): it is set aside as %s, and %s is kept as it is\n",
                 kRecoveryPath, why, aside, kRewrittenConfigPath);
  return 1;
}

int SetAsideStale() {
  AsideName aside;
  if (!SetAside(kRecoveryPath, kStale, aside)) return 0;
  PrintFormatted("%s is not what its last rewrite, which did not finish, can have left: it is kept as it is, and "
                 "that rewrite's recovery file is set aside as %s\n",
                 kRewrittenConfigPath, aside);
  return 1;
}

// ---- what the config file is ---------------------------------------------------

// The new text that the interrupted rewrite was writing, built again from
// the recorded old bytes, server and port into texts.new_text: true when it
// is the text that the record names (a later version of the rules may
// build another).
bool RebuildNewText(RewriteTexts& texts, const RecoveryRecord& record) {
  char temp_port[8];
  return PortText(record.port, temp_port) &&
         BuildNewText(texts.old_text, texts.found.bytes, temp_port, texts.new_text) == NewText::kBuilt &&
         texts.new_text.length == record.new_length &&
         Checksum(texts.new_text.bytes, texts.new_text.length) == record.new_checksum;
}

size_t Least(size_t a, size_t b) { return a < b ? a : b; }
size_t Most(size_t a, size_t b) { return a > b ? a : b; }

// True when `found` is what a write of `fresh` over `old` in place can
// leave, however far it got and in whatever order its blocks reached the
// disk: a length between theirs, and every byte the one or the other's at
// its place.
bool IsAMixOf(const ConfigText& found, const ConfigText& old, const ConfigText& fresh) {
  if (found.length < Least(old.length, fresh.length) || found.length > Most(old.length, fresh.length)) return false;
  for (size_t i = 0; i < found.length; ++i) {
    const bool old_byte = i < old.length && found.bytes[i] == old.bytes[i];
    const bool new_byte = i < fresh.length && found.bytes[i] == fresh.bytes[i];
    if (!old_byte && !new_byte) return false;
  }
  return true;
}

bool SameFile(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.volume == b.volume && a.file == b.file;
}

// Prints that the config file cannot be put back, and what is left; returns
// 0.
int PutBackFailed(uint32_t error) {
  PrintFormatted("Error: Failed to put back the config file from %s\n", kRecoveryPath);
  PrintLastError(error);
  PrintFormatted("%s keeps its old text: the next dial-up tries again\n", kRecoveryPath);
  return 0;
}

// What the config file is: a classification, not an error. Each kind
// leads the put back its own way.
enum class Verdict { kOldBytes, kLeftByTheRewrite, kChanged, kUnreadable };

// Reads the open config file into texts.found and tells what it is. A file
// that cannot be read is told here.
Verdict Judge(std::FILE* config, RewriteTexts& texts, const RecoveryRecord& record, bool rebuilt) {
  platform::FileIdentity identity;
  uint64_t length = 0;
  if (!platform::get_file_facts(config, &identity, &length)) {
    PutBackFailed(platform::last_error());
    return Verdict::kUnreadable;
  }
  if (!SameFile(identity, record.config)) return Verdict::kChanged;
  if (length > Most(record.old_length, record.new_length)) return Verdict::kChanged;
  std::setvbuf(config, nullptr, _IONBF, 0);
  ConfigText& found = texts.found;
  found.length = std::fread(found.bytes, 1, static_cast<size_t>(length), config);
  if (std::ferror(config) || found.length != length) {
    PutBackFailed(platform::kErrorReadFault);  // the C runtime keeps no system error of its own
    return Verdict::kUnreadable;
  }
  const ConfigText& old = texts.old_text;
  if (found.length == old.length && std::memcmp(found.bytes, old.bytes, old.length) == 0) return Verdict::kOldBytes;
  if (rebuilt) return IsAMixOf(found, old, texts.new_text) ? Verdict::kLeftByTheRewrite : Verdict::kChanged;
  // Without the new text's bytes only the whole of it is known.
  const bool new_text = found.length == record.new_length && Checksum(found.bytes, found.length) == record.new_checksum;
  return new_text ? Verdict::kLeftByTheRewrite : Verdict::kChanged;
}

// The old bytes over the open config file, in place (from its start, its
// length, the flush), and the file closed. Returns 1, or 0 after printing
// why.
int WriteOldBytesAndClose(std::FILE* config, const ConfigText& old) {
  size_t written = 0;
  const bool back = platform::write_file_at(config, 0, old.bytes, old.length, &written) &&
                    platform::set_file_length(config, old.length) && platform::flush_file(config);
  uint32_t error = platform::last_error();
  const bool closed = platform::close_file(config);
  if (back && !closed) error = platform::last_error();
  if (back && closed) return 1;
  return PutBackFailed(error);
}

// The config file for the put back: for writing where it may be written,
// else for reading, so that what it is can still be told.
std::FILE* OpenConfig(bool* writable, uint32_t* open_error) {
  std::FILE* config = platform::open_rewritten_file(kRewrittenConfigPath, "r+b");
  *writable = config != nullptr;
  *open_error = *writable ? 0 : platform::last_error();
  if (config == nullptr && !NoSuchFile(*open_error)) config = platform::open_rewritten_file(kRewrittenConfigPath, "rb");
  return config;
}

}  // namespace

int PutBackInterruptedRewrite() {
  RewriteTexts& texts = g_rewrite_texts;
  RecoveryRecord record;
  const char* why = nullptr;
  switch (ReadRecoveryFile(texts, &record, &why)) {
    case Found::kNothing:
      return 1;  // the last rewrite finished
    case Found::kNotARecord:
      return SetAsideNotARecord(why);
    case Found::kUnreadable:
      return 0;
    case Found::kRecord:
      break;
  }
  const bool rebuilt = RebuildNewText(texts, record);
  bool writable = false;
  uint32_t open_error = 0;
  std::FILE* config = OpenConfig(&writable, &open_error);
  // No rewrite removes the config file or puts anything else in its place:
  // one that is gone, or is no longer a file that may be opened, was
  // changed since.
  if (config == nullptr && (NoSuchFile(open_error) || open_error == platform::kErrorCantAccessFile ||
                            open_error == platform::kErrorStoppedOnSymlink))
    return SetAsideStale();
  if (config == nullptr) return PutBackFailed(platform::last_error());
  switch (Judge(config, texts, record, rebuilt)) {
    case Verdict::kChanged:
      std::fclose(config);
      return SetAsideStale();
    case Verdict::kUnreadable:
      std::fclose(config);
      return 0;
    case Verdict::kOldBytes:
      platform::close_file(config);  // only read from: its close can lose nothing
      break;
    case Verdict::kLeftByTheRewrite:
      if (!writable) {
        std::fclose(config);
        return PutBackFailed(open_error);
      }
      if (!WriteOldBytesAndClose(config, texts.old_text)) return 0;
      break;
  }
  PrintFormatted("Put back %s from %s: its last rewrite did not finish\n", kRewrittenConfigPath, kRecoveryPath);
  if (DropRecoveryCopy()) return 1;
  PrintFormatted("%s holds its old text again: remove %s by hand, then dial again\n", kRewrittenConfigPath,
                 kRecoveryPath);
  return 0;
}

namespace {

// Something at the draft's name that cannot be removed goes aside.
// Returns 1, or 0 after printing why.
int ClearTheDraftsName() {
  AsideName aside;
  if (!SetAside(kRecoveryDraftPath, kUnusable, aside)) return 0;
  PrintFormatted("%s stood in the way of the recovery file's draft: it is set aside as %s\n", kRecoveryDraftPath,
                 aside);
  return 1;
}

}  // namespace

int KeepRecoveryCopy(const RewriteUnderWay& rewrite) {
  RecoveryRecord record = {};
  record.old_length = rewrite.old_text->length;
  record.old_checksum = Checksum(rewrite.old_text->bytes, rewrite.old_text->length);
  record.new_length = rewrite.new_text->length;
  record.new_checksum = Checksum(rewrite.new_text->bytes, rewrite.new_text->length);
  record.config = rewrite.config;
  record.port = rewrite.port;
  record.server_length = static_cast<uint32_t>(std::strlen(rewrite.server));
  unsigned char header[kRecordHeaderBytes];
  EncodeRecordHeader(record, header);
  const platform::FilePart parts[] = {
      {header, sizeof header}, {rewrite.old_text->bytes, rewrite.old_text->length}, {rewrite.server, record.server_length}};
  const size_t count = sizeof parts / sizeof parts[0];

  // The draft takes the record; only a whole, flushed draft becomes the
  // recovery file.
  bool kept = platform::write_new_file(kRecoveryDraftPath, parts, count);
  if (!kept && platform::last_error() == platform::kErrorAlreadyExists) {
    if (!ClearTheDraftsName()) return 0;
    kept = platform::write_new_file(kRecoveryDraftPath, parts, count);
  }
  uint32_t error = platform::last_error();
  if (kept) {
    kept = platform::rename_file_durably(kRecoveryDraftPath, kRecoveryPath);
    error = platform::last_error();
    if (!kept) platform::delete_file(kRecoveryDraftPath);
  }
  if (kept) return 1;
  PrintFormatted("Error: Failed to write the recovery file %s\n", kRecoveryPath);
  PrintLastError(error);
  return 0;
}

int DropRecoveryCopy() {
  if (platform::delete_file(kRecoveryPath)) return 1;
  uint32_t error = platform::last_error();
  PrintFormatted("Error: Failed to remove the recovery file %s\n", kRecoveryPath);
  PrintLastError(error);
  return 0;
}
