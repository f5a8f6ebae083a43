// The config file rewrite: points the "remote" lines of the engine's
// configuration file at the host's server and port.
#pragma once

#include <cstddef>

#include "core/fixed_names.h"

// The file rewritten, relative to the process's current folder.
constexpr const char* kRewrittenConfigPath = kEngineConfigPath;
// The most bytes the file may hold, before and after the rewrite (1 MiB:
// provider configs with their certificates and keys inline are 5-15 KB).
constexpr size_t kMostConfigBytes = 1048576;

// Rewrites "./config/ovpn.ovpn" in place. The file is read whole, in
// binary (every byte kept: Ctrl-Z, CR and every other control byte), in
// pieces of at most 255 bytes, each up to and with its line feed. A piece
// that contains "remote" is replaced by "remote SERVER PORT" and a line
// end, unless its line's first word names an engine directive other than
// `remote` (remote-cert-tls, tls-remote, verify-x509-name, route, ...):
// those lines are copied whole, as every piece without "remote" is. The
// replaced line ends as the piece it replaces: "\r\n" after a piece that
// ends in "\r\n", "\n" after one that ends in "\n", and the file's own
// line end (its first one; "\n" when it has none) after a piece without a
// line feed.
//
// The first word of a line: after a UTF-8 byte order mark at the start of
// the file, after leading spaces and tabs and after one "--" (the engine
// takes "--name" in a file as "name"), the longest run of ASCII letters,
// digits and '-', starting with a letter. It names a directive unless it
// is "remote" or holds "remote" inside a longer part between '-' (the
// engine's names hold it only as a whole part: remote-cert-tls,
// tls-remote, persist-remote-ip). So "# remote server list",
// ";remote a 1", "-remote", "remotely 1" and "xremote" are replaced, and
// "verify-x509-name remote.example name" is kept.
//
// Returns 1 when the file was rewritten, 0 after printing why. On every
// failure the file keeps every byte it had: the file is opened for reading
// and writing (never created, replaced or renamed), its old bytes stay in
// memory, and when a write, the new length, the flush or the close fails,
// the old bytes and the old length are written back.
int RewriteRemoteLines(const char* server, int port);
