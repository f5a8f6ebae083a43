// What the tests of the config rewrite share: the file's place in a work
// folder, the size limit and its messages, the config folder's listing,
// and one rewrite checked against what it must give.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "prepare/config_rewrite.h"
#include "tests/support/work_folder.h"

// The rewritten file and its recovery file, relative to a work folder.
extern const char kConfig[];
extern const char kRecovery[];

constexpr size_t kMost = kMostConfigBytes;
extern const std::string kTextTooLong;  // the new text would pass kMost
extern const std::string kFileTooLong;  // the file itself passes kMost

// The old bytes that a recovery record keeps, read by the record's layout
// (an 80-byte header whose bytes 16 to 23 give their length, little-endian;
// the old bytes right after it). Empty when `record` is too short.
std::string RecordedOldBytes(const std::string& record);

// Leaves in the work folder what a rewrite of `before` with `server` 443
// that did not finish leaves: its recovery file, and the config file half
// way back to its old bytes (the new length fails, and then the way back's
// write). Returns the config file's bytes then, which are neither its old
// bytes nor its new text.
std::string LeaveAnUnfinishedRewrite(const WorkFolder& work, const std::string& before, const std::string& server);

// What the rewrite prints when it puts back the config file's old bytes.
extern const std::string kPutBack;

// The names in config/, sorted.
std::vector<std::string> ConfigFolder(const WorkFolder& work);
extern const std::vector<std::string> kOnlyTheConfig;

// One rewrite of the work folder's config: its result, what it printed
// and the file after it.
struct Rewrite {
  int result;
  std::string printed;
  std::string after;
};
Rewrite RunRewrite(const WorkFolder& work, const std::string& server, int port);

// A case of the rewrite: the file before, and either the text after it (a
// success, printing nothing) or the message of the failure (the file left
// byte for byte). Nothing is left beside the file either way. The bytes
// are exact: the file is read and written in binary on both targets.
struct RewriteCase {
  std::string what;
  std::string before;
  std::string server;
  int port;
  bool succeeds;
  std::string after_or_message;
};
void ExpectRewrite(const RewriteCase& c);
