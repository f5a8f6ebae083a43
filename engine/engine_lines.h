// The engine output lines that the output monitor recognises: what each
// means for the run and what the host is told. A new engine wording is one
// row.
//
// Only the engine's own words count. Much of what the engine logs is text
// that the server chose: the options it pushes (in the PUSH_REPLY line and
// in the errors that echo a pushed option), the reason behind AUTH_FAILED,
// the subjects of its certificates (in the VERIFY lines and the "[name]"
// before some lines), the reasons of its halt and restart commands. So a
// row never matches its text anywhere in a line: each names the place
// where the engine writes it (its anchor, below), and that place always
// lies before any text of the server's in the line. Every test is made on
// the line's message: the line without the time stamp that the engine may
// write first ("2026-12-30 02:34:40 ", or the older form "Wed Dec 30
// 02:34:40 2026 "). A piece of a line too long for the reader's buffer is
// never tested but the first: a later piece starts in the middle of the
// engine's text.
//
// The texts stand as the engines write them, byte for byte, and are tested
// case-sensitively. Every row that matches a line applies to it, in table
// order, unless a row ends the line's tests (`last_for_line`).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host_numbers.h"

// Where a row's text stands in the line's message.
enum class Anchor {
  // The message begins with `text`.
  kStart,
  // The message begins with `prefix`, and `text` follows somewhere after
  // it (the rest of such a line is the engine's own: an error of its
  // crypto library, its own fatal message).
  kStartContains,
  // "VERIFY ERROR: depth=N, error=" and then `text`: the error that the
  // check found, which the engine writes before the certificate's subject.
  kVerifyError,
  // The engine's signal line: "SIGNAME[how,REASON] received, process "
  // and then `prefix` ("restarting" or "exiting") at the end of the line;
  // REASON (the engine's own word for why, as its management interface
  // names it) begins with `text`. "" stands for any reason.
  kSignal,
  // "AUTH: Received control message: AUTH_FAILED", alone or followed by
  // ",REASON". The reason is the server's: it only chooses among the
  // refusals (TEMP, a mismatch, a refused login), so a server can never
  // make a refusal out of a line that is none. REASON begins with `prefix`
  // and contains `text` ("" for either: anything, or no reason).
  kAuthFailed,
  // The engine's echo of the options that the server pushed: "PUSH:
  // Received control message: 'PUSH_REPLY," and the options, separated by
  // ','. `text` is matched at the start of an option only, so that the
  // value of another option (setenv-safe, dhcp-option) never counts.
  kPushedOption,
  // The online marker that the version probe chose for the engine's
  // class, at the start of the message; `text` is "".
  kOnlineMarker,
};

// What follows a recognised line, and in which states it is looked for.
enum class LineFollow {
  // The tunnel is up: the state becomes online. Looked for while dialing
  // or redialing.
  kOnline,
  // The tunnel address: taken from the option and told to the host, at
  // every such line, in every state.
  kAddress,
  // The server refused this login (the user name, the password or the
  // private key's pass phrase), or refused this configuration (618): the
  // run is over. The plug-in hangs up, and answers no more prompts of the
  // run, so that the refused credentials are never sent again. Looked for
  // in every state but the hang-up, also online (a refusal at a
  // renegotiation).
  kRefused,
  // A certificate check failed; retrying cannot clear it, so the plug-in
  // hangs up at once. Looked for while dialing or redialing.
  kHangUpAtOnce,
  // The server cannot be reached now: the dial goes on (the server may
  // come back) until the tunnel comes up or the dial limit ends it.
  // Looked for while dialing or redialing; told once per dial-up or
  // reconnect.
  kKeepDialing,
  // The server refused for now (it is busy): the engine tries again after
  // the server's back-off, and the dial goes on as for a server out of
  // reach, told as one (616), once. Looked for in every state but the
  // hang-up.
  kRefusedForNow,
  // The engine gave up reaching the server and ends: told as a server out
  // of reach (616) unless that was told in this dial-up or reconnect; the
  // engine's last words add nothing. Looked for in every state but the
  // hang-up.
  kGaveUp,
  // The engine refused its configuration and ends by itself. Looked for in
  // every state but the hang-up.
  kEngineEnds,
  // The server ended the session (a halt or a restart-to-exit it pushed,
  // the inactivity or ping limit it set): the engine ends by itself.
  // Looked for in every state but the hang-up.
  kServerEnded,
  // The engine restarts its tunnel: a reconnect begins. Looked for while
  // online only (a restart while dialing is part of that dial).
  kReconnect,
  // The tunnel is up, or coming up, but a route or a pushed setting could
  // not be applied: told once, with the poll that reports the tunnel
  // online; the session stays up. Looked for in every state but the
  // hang-up.
  kAppliedWithErrors,
  // Nothing follows: the row only keeps the rows after it from taking the
  // line (a pushed option that the engine skipped is no configuration
  // error).
  kNothing,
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
  Anchor anchor;
  const char* prefix;  // see Anchor; "" where it has none
  const char* text;
  int32_t error_number;  // sent with EV_ERROR; 0: none
  LineFollow follow;
  bool last_for_line;  // the rows after it are not tested on a line it took
  // Printed on standard output when the line comes while dialing, and
  // while redialing; null: nothing.
  const char* dialing_message = nullptr;
  const char* redialing_message = nullptr;
  size_t prefix_length = TextLength(prefix);
  size_t length = TextLength(text);
};

// The fixed beginnings of the anchored lines.
inline constexpr char kVerifyErrorStart[] = "VERIFY ERROR: depth=";
inline constexpr char kVerifyErrorField[] = ", error=";
inline constexpr char kSignalEnd[] = "] received, process ";
inline constexpr char kAuthFailedStart[] = "AUTH: Received control message: AUTH_FAILED";
inline constexpr char kPushReplyStart[] = "PUSH: Received control message: 'PUSH_REPLY,";

// The address option of the PUSH_REPLY line: the address begins with the
// '1' that the text ends with.
inline constexpr char kAddressOption[] = "ifconfig 1";
inline constexpr size_t kAddressOffset = sizeof "ifconfig " - 1;

// What a recognised line means for the run: the error the host is told
// (0: none) and what follows. The meanings that several rows share are
// named here.
struct LineMeaning {
  int32_t error_number;
  LineFollow follow;
};
inline constexpr LineMeaning kRefusedLogin = {ERR_CREDENTIALS_REFUSED, LineFollow::kRefused};
inline constexpr LineMeaning kRefusedCertificate = {ERR_CERTIFICATE_REFUSED, LineFollow::kHangUpAtOnce};
inline constexpr LineMeaning kServerOutOfReach = {ERR_SERVER_UNREACHABLE, LineFollow::kKeepDialing};
inline constexpr LineMeaning kEndedByTheServer = {ERR_SERVER_ENDED, LineFollow::kServerEnded};
inline constexpr LineMeaning kOnlineWithErrors = {ERR_ONLINE_WITH_ERRORS, LineFollow::kAppliedWithErrors};

// The rows after one that ends a line's tests are not tested on it.
inline constexpr bool kLastForLine = true;

// A row whose text begins the message.
constexpr EngineLine Starts(const char* text, LineMeaning meaning, bool last_for_line = false) {
  return EngineLine{Anchor::kStart, "", text, meaning.error_number, meaning.follow, last_for_line};
}

// A row whose message begins with `prefix` and holds `text` after it.
constexpr EngineLine StartsThenHolds(const char* prefix, const char* text, LineMeaning meaning,
                                     bool last_for_line = false) {
  return EngineLine{Anchor::kStartContains, prefix, text, meaning.error_number, meaning.follow, last_for_line};
}

// A signal line that ends in `how` ("restarting" or "exiting") for a
// reason that begins with `reason`.
constexpr EngineLine Signal(const char* how, const char* reason, LineMeaning meaning, bool last_for_line = false) {
  return EngineLine{Anchor::kSignal, how, reason, meaning.error_number, meaning.follow, last_for_line};
}

inline constexpr EngineLine kEngineLines[] = {
    // The tunnel is up: "Initialization Sequence Completed" (2.x), or
    // "Successful ARP Flush on interface [N] {...}" (the older engines),
    // as the version probe chose. Windows' engines end it with " With
    // Errors" when a route or the adapter's address failed.
    {Anchor::kOnlineMarker, "", "", 0, LineFollow::kOnline, false},
    Starts("Initialization Sequence Completed With Errors", kOnlineWithErrors),
    // "PUSH: Received control message: 'PUSH_REPLY,route-gateway
    // 10.87.0.1,topology subnet,...,ifconfig 10.87.0.2 255.255.255.0,...'":
    // the address the server gave, which the engine applies.
    {Anchor::kPushedOption, "", kAddressOption, 0, LineFollow::kAddress, false},

    // Refused logins. "AUTH: Received control message: AUTH_FAILED" with
    // the server's reason, if any: "TEMP[backoff 3]: server busy" (the
    // engine then says "SIGUSR1[soft,auth-temp-failure (server temporary
    // reject)] received, process restarting"), "Data channel cipher
    // negotiation failed (no shared cipher)", "Authentication failed,
    // required pending auth method 'webauth' not supported" (a web login),
    // or anything else (a refused user name or password; the engine then
    // says "SIGTERM[soft,auth-failure] received, process exiting", or
    // restarts with auth-retry).
    {Anchor::kAuthFailed, "TEMP", "", ERR_SERVER_UNREACHABLE, LineFollow::kRefusedForNow, true},
    {Anchor::kAuthFailed, "", "cipher negotiation failed", ERR_CONFIG_MISMATCH, LineFollow::kRefused, true},
    {Anchor::kAuthFailed, "", "pending auth method", ERR_CONFIG_MISMATCH, LineFollow::kRefused, true},
    {Anchor::kAuthFailed, "", "", ERR_CREDENTIALS_REFUSED, LineFollow::kRefused, true},
    // The engine's own word for a refused login, in case its control
    // message line was not written (a lower verbosity).
    Signal("exiting", "auth-failure", kRefusedLogin, kLastForLine),
    Signal("restarting", "auth-failure", kRefusedLogin, kLastForLine),
    // The older engines' lines.
    Starts("AUTH: Received AUTH_FAILED control message", kRefusedLogin),
    Starts("Received AUTH_FAILED control message", kRefusedLogin),
    StartsThenHolds("ERROR: ", "Auth username is empty", kRefusedLogin),
    // The management interface's notice of a refused password.
    Starts(">PASSWORD:Verification Failed: 'Auth'", kRefusedLogin),
    // The private key's pass phrase: "Error: private key password
    // verification failed" (2.6, after "OpenSSL: error:...:bad decrypt:"
    // or "OpenSSL: error:...:mac verify failure:"); the older engines'
    // words, and their crypto library's.
    Starts("Error: private key password verification failed", kRefusedLogin),
    Starts("TLS Error: Need PEM pass phrase for private key", kRefusedLogin),
    StartsThenHolds("OpenSSL: ", "EVP_DecryptFinal:bad decrypt", kRefusedLogin),
    StartsThenHolds("OpenSSL: ", "PKCS12_parse:mac verify failure", kRefusedLogin),

    // Certificates: "VERIFY ERROR: depth=0, error=certificate has expired:
    // CN=kavo-e2e-server, serial=4096" and every other failed check of
    // the chain (the first two keep their messages on standard output),
    // "VERIFY X509NAME ERROR: CN=..., must be ...", and the client's own
    // certificate: "WARNING: Your certificate has expired!".
    {Anchor::kVerifyError, "", "certificate has expired", ERR_CERTIFICATE_REFUSED, LineFollow::kHangUpAtOnce,
     false, "Cert expired ...", "Cert expired "},
    {Anchor::kVerifyError, "", "certificate is not yet valid", ERR_CERTIFICATE_REFUSED, LineFollow::kHangUpAtOnce,
     false, "Cert not yet valid!", "Cert not yet valid"},
    Starts("VERIFY ERROR", kRefusedCertificate),
    Starts("VERIFY KU ERROR", kRefusedCertificate),
    Starts("VERIFY EKU ERROR", kRefusedCertificate),
    Starts("VERIFY X509NAME ERROR", kRefusedCertificate),
    Starts("WARNING: Your certificate has expired", kRefusedCertificate),
    Starts("WARNING: Your certificate is not yet valid", kRefusedCertificate),

    // The server out of reach: "read UDPv4 [ECONNREFUSED]: Connection
    // refused (fd=4,code=111)", Windows' "read UDP: Connection reset by
    // peer (WSAECONNRESET)" (a closed UDP port there), "TCP: connect to
    // [AF_INET]127.0.0.1:1194 failed: Connection refused", "RESOLVE:
    // Cannot resolve host address: ...", "TLS Error: TLS key negotiation
    // failed to occur within 60 seconds", "Connection reset, restarting
    // [0]" (TCP).
    StartsThenHolds("read UDP", "Connection refused", kServerOutOfReach),
    StartsThenHolds("read UDP", "ECONNREFUSED", kServerOutOfReach),
    StartsThenHolds("read UDP", "Connection reset", kServerOutOfReach),
    StartsThenHolds("TCP: connect to ", "failed", kServerOutOfReach),
    Starts("RESOLVE: Cannot resolve host address", kServerOutOfReach),
    Starts("TLS Error: TLS key negotiation failed to occur", kServerOutOfReach),
    Starts("Connection reset", kServerOutOfReach),
    // "All connections have been connect-retry-max (1) times unsuccessful,
    // exiting", followed by "Exiting due to fatal error".
    Starts("All connections have been connect-retry-max", {ERR_SERVER_UNREACHABLE, LineFollow::kGaveUp}),

    // A pushed option that the engine does not know or cannot use here
    // ("Options error: Unrecognized option or missing or extra
    // parameter(s) in [PUSH-OPTIONS]:1: block-outside-dns (2.6.14)"): the
    // engine skips it, the tunnel comes up.
    StartsThenHolds("Options error: ", "[PUSH-OPTIONS]", {0, LineFollow::kNothing}, kLastForLine),
    // The configuration: "Options error: ..." (the engine then ends), and
    // "Exiting due to fatal error" (a file it cannot load, and the like).
    Starts("Options error", {ERR_CONFIG_REFUSED, LineFollow::kEngineEnds}),
    Starts("Exiting due to fatal error", {ERR_CONFIG_REFUSED, LineFollow::kEngineEnds}),

    // The server ended the session: "SIGTERM[soft,server-pushed-halt]
    // received, process exiting" (after "Halt command was pushed by
    // server ('...')"), "SIGTERM[soft,inactive]" (its pushed "inactive"),
    // "SIGTERM[soft,ping-exit]", and a restart that it pushed to an engine
    // that exits on it.
    Signal("exiting", "server-pushed-halt", kEndedByTheServer, kLastForLine),
    Signal("exiting", "server-pushed-connection-reset", kEndedByTheServer, kLastForLine),
    Signal("exiting", "inactive", kEndedByTheServer, kLastForLine),
    Signal("exiting", "ping-exit", kEndedByTheServer, kLastForLine),

    // Restarts of the tunnel, whatever the reason: "SIGUSR1[hard,]
    // received, process restarting" (a SIGUSR1), "SIGUSR1[soft,ping-restart]"
    // (a lost server), "SIGUSR1[soft,connection-reset]",
    // "SIGUSR1[soft,server-pushed-connection-reset]", "SIGUSR1[soft,tls-error]",
    // "SIGUSR1[connection failed(soft),connection-failed]".
    Signal("restarting", "", {0, LineFollow::kReconnect}),

    // A route that could not be installed: "ERROR: Linux route add command
    // failed", "ERROR: Windows route add command failed [adaptive]".
    StartsThenHolds("ERROR: ", "route add command failed", kOnlineWithErrors),
    StartsThenHolds("ERROR: ", "route -6/-A inet6 add command failed", kOnlineWithErrors),

    // "There are no TAP-Windows adapters on this system."
    Starts("There are no TAP", {ERR_NO_ADAPTER, LineFollow::kToldAtEveryLine}),
};
