// The work folder that the config rewrite's fuzz targets run in, and the
// files they read and write there.
#pragma once

#include <string>
#include <vector>

extern const char kFuzzConfigFolder[];  // "config"
extern const char kFuzzConfigFile[];    // "config/ovpn.ovpn"
extern const char kFuzzRecoveryFile[];  // "config/ovpn.ovpn.recovery"

// Makes the current folder one of this process's own, with config/ in it
// (in memory where it can be: every rewrite flushes to its disk). The
// fuzzer's own relative paths (corpus, findings) are used between runs, in
// the folder it was started in, which LeaveWorkFolder enters again.
void EnterWorkFolder();
void LeaveWorkFolder();

// The names in config/, without "." and "..".
std::vector<std::string> ConfigFolderEntries();
// Empties config/ (files and empty folders).
void EmptyConfigFolder();

void WriteFile(const char* path, const std::string& bytes);
std::string ReadFile(const char* path);

// The old bytes that a recovery record keeps, read by the record's layout:
// its header's bytes 16 to 23 give their length (little-endian), and they
// follow the 80-byte header. Empty when the record is too short.
std::string RecordedOldBytes(const std::string& record);
