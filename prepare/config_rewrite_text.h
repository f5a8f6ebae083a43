// The rewrite's rules on the text alone: the new text that the config file's
// old bytes become for a server and a port (the rules themselves are told in
// config_rewrite.h). Used by the rewrite, and by the put back of one that did
// not finish, which builds its new text again to know what it may have left.
// Nothing here prints: the put back builds its text without a word, so each
// step says what happened and the rewrite prints why it fails.
#pragma once

#include <cstddef>

#include "prepare/config_rewrite.h"

// A text of at most kMostConfigBytes bytes, without a terminator.
struct ConfigText {
  char bytes[kMostConfigBytes];
  size_t length;

  // Returns 1, or 0 with the text unchanged when the bytes do not fit.
  int Append(const char* data, size_t n);
  int Append(const char* text);
};

// The port as signed decimal text. Returns 1, or 0 when it needs more than
// 7 characters.
int PortText(int port, char (&temp_port)[8]);

// What the old bytes give: a classification, not an error. The rewrite
// tells each kind apart; the put back needs only whether it was built.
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
