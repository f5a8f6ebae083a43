// A reference model of the config file rewrite, on strings: what the file
// must hold afterwards and what must be printed, from the rewrite's rules
// (written apart from the code).
#pragma once

#include <string>

// The steps of the in-place write, in their order; each can be made to
// fail.
enum class WriteStep { kNone, kWrite, kLength, kFlush, kClose };

// The file "./config/ovpn.ovpn" before the rewrite.
struct ConfigFileBefore {
  bool exists = true;
  bool is_folder = false;  // opens for reading, but every read fails
  std::string bytes;
  // The step of the write that fails (an injected write failure writes
  // half of its bytes first), and the step of the way back that fails
  // after it.
  WriteStep fails = WriteStep::kNone;
  WriteStep way_back_fails = WriteStep::kNone;
};

struct RewriteExpected {
  enum class Failure {
    kNone,
    kServerLineBreak,
    kServerCtrlZ,
    kPortTooLong,
    kNoFile,
    kReadError,
    kNulByte,
    kFileTooLong,
    kTextTooLong,
    kNoRemote,
    kWriteFailed,  // a step of the in-place write failed: see `printed`
  };
  Failure failure = Failure::kNone;
  std::string file;  // the new bytes of the file when failure is kNone
  // Exactly what is printed, for every failure but kReadError (any one
  // error line).
  std::string printed;
  // The file holds its old bytes afterwards; false only when the way back
  // failed too (the file may then hold anything).
  bool file_kept = true;
};

RewriteExpected ExpectedRewrite(const ConfigFileBefore& before, const std::string& server, int port);
