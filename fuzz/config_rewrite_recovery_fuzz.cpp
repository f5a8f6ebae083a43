// Fuzz target: the put back of a rewrite that did not finish, against what
// the next dial-up may find. A real rewrite of random old bytes is left
// unfinished (its new length fails, and then its way back), so that a real
// recovery record is on the disk; then the config file is made one of the
// cases below, the record may be damaged, and the put back runs. The
// config afterwards must be the old bytes exactly when the record is whole
// and the config is a mix of the old bytes and the new text (each byte the
// one or the other's at its place, a length between theirs), and the
// config as it was otherwise; whatever was at the recovery name is then
// set aside byte for byte, never lost.
//
// Input layout:
//   byte 0       the config at the put back: 0 as the rewrite left it,
//                1 a mix chosen by the mask, 2 the rest written over it in
//                place, 3 the old bytes, 4 the new text, 5 the rest as a
//                new file (value modulo 6)
//   byte 1       0: the record is whole; else this value is xored into its
//                byte at the position of bytes 2-3
//   bytes 2-3    that position (little-endian, modulo the record's length)
//   server       up to a NUL byte
//   old bytes    up to a NUL byte
//   the rest     the mask (its first two bytes pick the length) or the
//                user's file
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/captured_messages.h"
#include "fuzz/config_rewrite_folder.h"
#include "fuzz/config_rewrite_model.h"
#include "platform/platform.h"
#include "prepare/config_rewrite.h"
#include "prepare/config_rewrite_recovery.h"

namespace {

const char kStale[] = "config/ovpn.ovpn.recovery.stale-1";
const char kUnusable[] = "config/ovpn.ovpn.recovery.unusable-1";

[[noreturn]] void Wrong(const char* what, const std::string& printed) {
  std::fprintf(stderr, "config recovery: %s\n  printed [%s]\n", what, printed.c_str());
  std::abort();
}

// Written apart from the code: every byte the old or the new one's at its
// place, and a length between theirs.
bool IsAMix(const std::string& found, const std::string& old, const std::string& fresh) {
  const size_t least = old.size() < fresh.size() ? old.size() : fresh.size();
  const size_t most = old.size() < fresh.size() ? fresh.size() : old.size();
  if (found.size() < least || found.size() > most) return false;
  for (size_t i = 0; i < found.size(); ++i)
    if (!(i < old.size() && found[i] == old[i]) && !(i < fresh.size() && found[i] == fresh[i])) return false;
  return true;
}

// A mix of the two: its length picked by the mask's first two bytes, each
// byte the old or the new one's by the mask's next bits.
std::string MixOf(const std::string& old, const std::string& fresh, const std::string& mask) {
  const size_t least = old.size() < fresh.size() ? old.size() : fresh.size();
  const size_t most = old.size() < fresh.size() ? fresh.size() : old.size();
  size_t pick = mask.size() >= 2 ? static_cast<unsigned char>(mask[0]) | static_cast<unsigned char>(mask[1]) << 8 : 0;
  size_t length = least + pick % (most - least + 1);
  std::string mix;
  for (size_t i = 0; i < length; ++i) {
    bool take_new = mask.size() > 2 && (static_cast<unsigned char>(mask[2 + (i / 8) % (mask.size() - 2)]) >> (i % 8) & 1);
    if (i >= old.size()) take_new = true;
    if (i >= fresh.size()) take_new = false;
    mix += take_new ? fresh[i] : old[i];
  }
  return mix;
}

// Leaves a real, unfinished rewrite of `old`; false when the rewrite does
// not get that far (no remote line, a server it refuses, ...).
bool LeaveAnUnfinishedRewrite(const std::string& old, const std::string& server) {
  WriteFile(kFuzzConfigFile, old);
  platform::fail_call_for_tests(platform::Fault::FileLength, 1);
  platform::fail_call_for_tests(platform::Fault::FileWrite, 2);
  RewriteRemoteLines(server.c_str(), 443);
  platform::fail_call_for_tests(platform::Fault::FileLength, 0);
  platform::fail_call_for_tests(platform::Fault::FileWrite, 0);
  TakeCapturedMessages();
  return ReadFile(kFuzzRecoveryFile).size() > 80;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 4096) return 0;
  const unsigned what = data[0] % 6;
  const unsigned char damage = data[1];
  const size_t damage_at = static_cast<size_t>(data[2]) | static_cast<size_t>(data[3]) << 8;
  const char* p = reinterpret_cast<const char*>(data) + 4;
  const char* const end = reinterpret_cast<const char*>(data) + size;
  std::string server, old;
  while (p < end && *p != '\0') server += *p++;
  if (p < end) ++p;
  while (p < end && *p != '\0') old += *p++;
  if (p < end) ++p;
  const std::string rest(p, end);

  EnterWorkFolder();
  EmptyConfigFolder();
  ConfigFileBefore before;
  before.bytes = old;
  const RewriteExpected expected = ExpectedRewrite(before, server, 443);
  if (expected.failure != RewriteExpected::Failure::kNone || !LeaveAnUnfinishedRewrite(old, server)) {
    LeaveWorkFolder();
    return 0;
  }
  const std::string& fresh = expected.file;
  std::string record = ReadFile(kFuzzRecoveryFile);
  if (RecordedOldBytes(record) != old) Wrong("the record does not hold the old bytes", "");

  std::string config = ReadFile(kFuzzConfigFile);
  switch (what) {
    case 1: config = MixOf(old, fresh, rest); break;
    case 2:
    case 5: config = rest; break;
    case 3: config = old; break;
    case 4: config = fresh; break;
    default: break;
  }
  if (what == 5) std::remove(kFuzzConfigFile);
  WriteFile(kFuzzConfigFile, config);  // in place, but for case 5
  // The header and the old bytes are checked; a server changed in the
  // record leaves a whole record whose new text is no longer known.
  const size_t server_at = 80 + old.size();
  const size_t at = damage_at % record.size();
  if (damage != 0) {
    record[at] = static_cast<char>(record[at] ^ damage);
    WriteFile(kFuzzRecoveryFile, record);
  }
  const bool whole = damage == 0 || at >= server_at;
  const bool rebuilt = damage == 0;
  const bool restorable = whole && (rebuilt ? IsAMix(config, old, fresh) : config == old || config == fresh);

  TakeCapturedMessages();
  const int result = PutBackInterruptedRewrite();
  const std::string printed = TakeCapturedMessages();
  const std::string after = ReadFile(kFuzzConfigFile);
  if (result != 1) Wrong("the put back failed", printed);
  if (!ReadFile(kFuzzRecoveryFile).empty()) Wrong("the recovery file is still there", printed);
  if (!whole) {
    if (after != config) Wrong("a damaged record was restored from", printed);
    if (ReadFile(kUnusable) != record) Wrong("the damaged record was not set aside whole", printed);
  } else if (what == 5) {
    // A new file may get the old one's inode number: kept, or (only when
    // it is what the rewrite may have left) the old bytes.
    const bool kept = after == config && ReadFile(kStale) == record;
    if (!kept && !(restorable && after == old)) Wrong("a new config was neither kept nor rightly put back", printed);
  } else if (restorable) {
    if (after != old) Wrong("what the rewrite may have left was not put back", printed);
  } else {
    if (after != config) Wrong("a config the rewrite cannot have left was changed", printed);
    if (ReadFile(kStale) != record) Wrong("the stale record was not set aside whole", printed);
  }
  LeaveWorkFolder();
  return 0;
}
