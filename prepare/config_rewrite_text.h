// The rewrite's rules on the text alone: the new text that the config file's
// old bytes become for a server and a port (the rules themselves are told in
// config_rewrite.h). Used by the rewrite, and by the put back of one that did
// not finish, which builds its new text again to know what it may have left.
#pragma once

#include <cstddef>

#include "prepare/config_rewrite.h"

// A text of at most kMostConfigBytes bytes, without a terminator.
struct ConfigText {
  char bytes[kMostConfigBytes];
  size_t length;

  // False, and the text unchanged, when the bytes do not fit.
  bool Append(const char* data, size_t n);
  bool Append(const char* text);
};

// The port as signed decimal text; false when it needs more than 7
// characters.
bool PortText(int port, char (&temp_port)[8]);

enum class NewText { kBuilt, kNoRemote, kTooLong };

// The new text of `old` into `text`: kNoRemote when no piece is replaced,
// kTooLong when it would pass kMostConfigBytes.
NewText BuildNewText(const ConfigText& old, const char* server, const char* temp_port, ConfigText& text);

// The stage's texts. Static (no path of the stage allocates): one rewrite
// at a time, which the dial-up's own lock ensures.
struct RewriteTexts {
  ConfigText old_text;  // the config file's bytes before the rewrite
  ConfigText new_text;  // what they become
  ConfigText found;     // the put back's: the recorded server, then the config as it was found
};
extern RewriteTexts g_rewrite_texts;
