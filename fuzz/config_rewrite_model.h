// A reference model of the config file rewrite, on strings: what the file
// must hold afterwards and what must be printed, from the rewrite's rules.
#pragma once

#include <string>

// The file "./config/ovpn.ovpn" before the rewrite.
struct ConfigFileBefore {
  bool exists = true;
  bool is_folder = false;  // opens for reading, but every read fails
  std::string bytes;
  // The step that puts the new text in the file's place fails.
  bool replace_fails = false;
};

struct RewriteExpected {
  enum class Failure {
    kNone,
    kServerLineBreak,
    kServerCtrlZ,
    kPortTooLong,
    kNoFile,
    kReadError,
    kTooLong,
    kNoRemote,
    kReplaceFailed,  // the new text was written beside the file, not put in its place
  };
  Failure failure = Failure::kNone;
  std::string file;  // the new bytes of the file when failure is kNone
  // A piece held a NUL byte: read as text, the bytes behind it in the
  // piece are not in `file`. Refusing such a file, leaving it as it was,
  // is as sound as the rewrite by the rules.
  bool nul_in_text = false;
};

RewriteExpected ExpectedRewrite(const ConfigFileBefore& before, const std::string& server, int port);
