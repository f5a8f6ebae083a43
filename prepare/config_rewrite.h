// The config file rewrite: points the "remote" lines of the engine's
// configuration file at the host's server and port.
#pragma once

// The file rewritten, relative to the process's current folder.
extern const char kRewrittenConfigPath[];

// Replaces every line of "./config/ovpn.ovpn" that contains "remote" by
// "remote SERVER PORT\n" and copies the other lines. Returns 1 when the file
// was rewritten, 0 after printing why; on every failure the file keeps its
// old content (it is opened for writing only once the whole new text is
// built and checked).
int RewriteRemoteLines(const char* server, int port);
