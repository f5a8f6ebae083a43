// The config file rewrite: points the "remote" lines of the engine's
// configuration file at the host's server and port.
#pragma once

// The file rewritten, relative to the process's current folder.
extern const char kRewrittenConfigPath[];
// The file that the new text is written to before it takes the place of
// kRewrittenConfigPath.
extern const char kNewConfigTextPath[];

// Replaces every line of "./config/ovpn.ovpn" that contains "remote" by
// "remote SERVER PORT\n" and copies the other lines. Returns 1 when the file
// was rewritten, 0 after printing why; on every failure the file keeps its
// old content (the whole new text is built and checked, written to
// kNewConfigTextPath and then put in the file's place in one step; that
// file is removed when a step fails).
int RewriteRemoteLines(const char* server, int port);
