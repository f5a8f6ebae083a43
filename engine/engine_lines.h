// The engine output lines that the output monitor recognises, besides the
// online marker and the address line: what each means for the run and the
// error number the host is told. A new engine wording is one row.
//
// A row matches a line that contains its text anywhere (case-sensitive).
// Every row that matches a line applies to it; the texts stand as the
// engines write them, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host_numbers.h"

// What follows a recognised line, and in which states it is looked for.
enum class LineFollow {
  // The credentials or the private key's pass phrase were refused: the
  // engine ends by itself, unless the plug-in hangs the run up first (the
  // dial timeout, a certificate error), which then starts it again.
  // Looked for while dialing or redialing.
  kRestartRule,
  // A certificate check failed; retrying cannot clear it, so the plug-in
  // hangs up at once. Looked for while dialing or redialing.
  kHangUpAtOnce,
  // The server cannot be reached now: the dial goes on (the server may
  // come back) until the tunnel comes up or the dial limit ends it.
  // Looked for while dialing or redialing; told once per dial-up or
  // reconnect.
  kKeepDialing,
  // The engine refused its configuration and ends by itself. Looked for in
  // every state but the hang-up.
  kEngineEnds,
  // The engine restarts its tunnel: a reconnect begins. Looked for while
  // online only (a restart while dialing is part of that dial).
  kReconnect,
  // The engine found no adapter: told at every such line, in every state,
  // with a null context; nothing else follows.
  kToldAtEveryLine,
};

constexpr size_t TextLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

struct EngineLine {
  const char* text;
  int32_t error_number;  // sent with EV_ERROR; 0: none
  LineFollow follow;
  // Printed on standard output when the line comes while dialing, and
  // while redialing; null: nothing.
  const char* dialing_message;
  const char* redialing_message;
  size_t length = TextLength(text);
};

inline constexpr EngineLine kEngineLines[] = {
    // Credentials: the texts of the engines before 2.6, then 2.6's.
    {"TLS Error: Need PEM pass phrase for private key", ERR_CREDENTIALS_REFUSED, LineFollow::kRestartRule,
     nullptr, nullptr},
    {"EVP_DecryptFinal:bad decrypt", ERR_CREDENTIALS_REFUSED, LineFollow::kRestartRule, nullptr, nullptr},
    {"PKCS12_parse:mac verify failure", ERR_CREDENTIALS_REFUSED, LineFollow::kRestartRule, nullptr, nullptr},
    {"Received AUTH_FAILED control message", ERR_CREDENTIALS_REFUSED, LineFollow::kRestartRule, nullptr,
     nullptr},
    {"Auth username is empty", ERR_CREDENTIALS_REFUSED, LineFollow::kRestartRule, nullptr, nullptr},
    // "AUTH: Received control message: AUTH_FAILED" (with or without a
    // reason behind a comma).
    {"Received control message: AUTH_FAILED", ERR_CREDENTIALS_REFUSED, LineFollow::kRestartRule, nullptr,
     nullptr},
    {"Verification Failed: 'Auth'", ERR_CREDENTIALS_REFUSED, LineFollow::kRestartRule, nullptr, nullptr},
    // "Error: private key password verification failed": a wrong or empty
    // pass phrase.
    {"private key password verification failed", ERR_CREDENTIALS_REFUSED, LineFollow::kRestartRule, nullptr,
     nullptr},

    // Certificates. The first two keep their messages on standard output.
    {"error=certificate has expired", ERR_CERTIFICATE_REFUSED, LineFollow::kHangUpAtOnce, "Cert expired ...",
     "Cert expired "},
    {"error=certificate is not yet valid", ERR_CERTIFICATE_REFUSED, LineFollow::kHangUpAtOnce,
     "Cert not yet valid!", "Cert not yet valid"},
    // "VERIFY ERROR: depth=0, error=unable to get local issuer
    // certificate: ..." and every other failed check of the chain.
    {"VERIFY ERROR", ERR_CERTIFICATE_REFUSED, LineFollow::kHangUpAtOnce, nullptr, nullptr},
    {"VERIFY KU ERROR", ERR_CERTIFICATE_REFUSED, LineFollow::kHangUpAtOnce, nullptr, nullptr},
    {"VERIFY EKU ERROR", ERR_CERTIFICATE_REFUSED, LineFollow::kHangUpAtOnce, nullptr, nullptr},
    {"VERIFY X509NAME ERROR", ERR_CERTIFICATE_REFUSED, LineFollow::kHangUpAtOnce, nullptr, nullptr},
    // The client's own certificate: "WARNING: Your certificate has
    // expired!", "WARNING: Your certificate is not yet valid!".
    {"Your certificate has expired", ERR_CERTIFICATE_REFUSED, LineFollow::kHangUpAtOnce, nullptr, nullptr},
    {"Your certificate is not yet valid", ERR_CERTIFICATE_REFUSED, LineFollow::kHangUpAtOnce, nullptr, nullptr},
    {"certificate has expired", ERR_CERTIFICATE_REFUSED, LineFollow::kHangUpAtOnce, nullptr, nullptr},
    {"certificate is not yet valid", ERR_CERTIFICATE_REFUSED, LineFollow::kHangUpAtOnce, nullptr, nullptr},

    // The server. "read UDPv4 [ECONNREFUSED]: Connection refused", "TCP:
    // connect to ... failed: Connection refused", Windows' WSAECONNREFUSED
    // and WSAECONNRESET ("Connection reset by peer", also a closed UDP
    // port there), "RESOLVE: Cannot resolve host address: ...", "TLS
    // Error: TLS key negotiation failed to occur within 60 seconds".
    {"Connection refused", ERR_SERVER_UNREACHABLE, LineFollow::kKeepDialing, nullptr, nullptr},
    {"ECONNREFUSED", ERR_SERVER_UNREACHABLE, LineFollow::kKeepDialing, nullptr, nullptr},
    {"Cannot resolve host address", ERR_SERVER_UNREACHABLE, LineFollow::kKeepDialing, nullptr, nullptr},
    {"RESOLVE: Cannot resolve", ERR_SERVER_UNREACHABLE, LineFollow::kKeepDialing, nullptr, nullptr},
    {"TLS key negotiation failed to occur", ERR_SERVER_UNREACHABLE, LineFollow::kKeepDialing, nullptr, nullptr},
    {"Connection reset", ERR_SERVER_UNREACHABLE, LineFollow::kKeepDialing, nullptr, nullptr},

    // The configuration: "Options error: ..." (the engine then ends), and
    // "Exiting due to fatal error" (a file it cannot load, and the like).
    {"Options error", ERR_CONFIG_REFUSED, LineFollow::kEngineEnds, nullptr, nullptr},
    {"Exiting due to fatal error", ERR_CONFIG_REFUSED, LineFollow::kEngineEnds, nullptr, nullptr},

    // Restarts of the tunnel: "SIGUSR1[hard,] received, process
    // restarting", "SIGUSR1[soft,ping-restart] received, process
    // restarting" and the lines that come just before them.
    {"process restarting", 0, LineFollow::kReconnect, nullptr, nullptr},
    {"Inactivity timeout (--ping-restart), restarting", 0, LineFollow::kReconnect, nullptr, nullptr},
    {"Connection reset, restarting", 0, LineFollow::kReconnect, nullptr, nullptr},

    // "There are no TAP-Windows adapters on this system."
    {"There are no TAP", ERR_NO_ADAPTER, LineFollow::kToldAtEveryLine, nullptr, nullptr},
};
