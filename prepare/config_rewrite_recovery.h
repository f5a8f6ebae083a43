// The recovery file that keeps the config file whole across a crash, a kill
// or a power loss in the middle of its rewrite.
//
// The rewrite writes the file in place (it stays the same file), so a
// process that dies half way would leave the new text's start over the old
// file's rest. Before the first byte of the file changes, the rewrite keeps
// a record of what it is doing in the recovery file, in the same folder:
// the file's old bytes, and enough to know its new text again (see
// config_rewrite_record.h). Once the new text is on the disk, it removes
// that file. A dial-up that finds a recovery file puts the old bytes back
// first, but only when the config file is what that rewrite can have left.
//
// The recovery file is made whole under a name of its own (its draft),
// flushed to the disk, and then given its name in one step, itself flushed
// to the disk: a recovery file that exists is always a whole record.
// What an end at any moment leaves, and what the next dial-up finds:
//
//   the end comes                          left on the disk        next dial-up finds
//   before the recovery file has its name  old file (and a draft)  the old bytes
//   while or after the file is written,    recovery file, file of  the old bytes,
//   up to the recovery file's removal      any mix                 put back
//   after the removal                      the new text            the new text
//
// What the rewrite can have left: the same file (its identity), as long as
// the old bytes or the new text or between the two, and every byte the old
// bytes' or the new text's at its place. Anything else was put there by
// someone else since: the config file is kept as it is, and the recovery
// file is set aside as "ovpn.ovpn.recovery.stale-N". What is not a whole
// record of this plug-in's own (a link, a FIFO, a folder, another user's
// file, a cut or changed record) is never read from: it is set aside as
// "ovpn.ovpn.recovery.unusable-N". Nothing found at either name is deleted
// unread. Standard output says each of these.
//
// None of these names ends in ".ovpn": the config list takes none of them
// for a configuration of its own.
#pragma once

#include <cstddef>

#include "platform/platform.h"
#include "prepare/config_rewrite_text.h"

// The recovery file and its draft, beside kRewrittenConfigPath.
extern const char kRecoveryPath[];
extern const char kRecoveryDraftPath[];

// Run first at every rewrite. Returns 1 when nothing was to be put back,
// when the old bytes are back (a line says so, and the recovery file is
// gone), or when what was found was set aside (a line says so, and the
// config file is as it was). Returns 0 after printing why, what it leaves
// and what to do: the recovery file cannot be read, the config file
// cannot be written, or what was found can be neither removed nor set
// aside. The config file is then as the user can use it: as it was, or
// holding its old bytes.
int PutBackInterruptedRewrite();

// What a rewrite is about to write, as the recovery file records it.
struct RewriteUnderWay {
  const ConfigText* old_text;
  const ConfigText* new_text;
  platform::FileIdentity config;
  const char* server;
  int port;
};

// Keeps the record of `rewrite` as the recovery file, flushed to the disk.
// Something in the draft's place that cannot be removed is set aside
// first. Returns 1, or 0 after printing why (nothing is left then).
int KeepRecoveryCopy(const RewriteUnderWay& rewrite);

// Removes the recovery file once the config file is whole again. Returns 1,
// or 0 after printing why.
int DropRecoveryCopy();
