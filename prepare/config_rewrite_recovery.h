// The recovery copy that keeps the config file whole across a crash, a kill
// or a power loss in the middle of its rewrite.
//
// The rewrite writes the file in place (it stays the same file), so a
// process that dies half way would leave the new text's start over the old
// file's rest. Before the first byte of the file changes, the rewrite keeps
// the file's old bytes in the recovery file, in the same folder; once the
// new text is on the disk, it removes that copy. A dial-up that finds a
// recovery file puts its bytes back into the config file first.
//
// The recovery file is made whole under a name of its own (its draft),
// flushed to the disk, and then given its name in one step, itself flushed
// to the disk: a recovery file that exists is always the whole old text.
// What an end at any moment leaves, and what the next dial-up finds:
//
//   the end comes                          left on the disk        next dial-up finds
//   before the recovery file has its name  old file (and a draft)  the old bytes
//   while or after the file is written,    recovery file, file of  the old bytes,
//   up to the recovery file's removal      any mix                 put back
//   after the removal                      the new text            the new text
//
// Neither name ends in ".ovpn": the config list takes neither for a
// configuration of its own.
#pragma once

#include <cstddef>

// The recovery file and its draft, beside kRewrittenConfigPath.
extern const char kRecoveryPath[];
extern const char kRecoveryDraftPath[];

// Run first at every rewrite. When a recovery file is there, its bytes are
// written over the config file (in place, with its length, flushed to the
// disk), a line says so on standard output, and the recovery file is
// removed. Returns 1 when nothing was to be put back or the bytes are
// back; 0 after printing why (the recovery file cannot be read, is longer
// than any config, or the config file cannot be written): the recovery
// file then stays where it is, for the next dial-up or for the user.
int PutBackInterruptedRewrite();

// Keeps `size` old bytes of the config file as the recovery file, flushed
// to the disk. Returns 1, or 0 after printing why (nothing is left then).
int KeepRecoveryCopy(const char* bytes, size_t size);

// Removes the recovery file once the config file is whole again. Returns 1,
// or 0 after printing why.
int DropRecoveryCopy();
