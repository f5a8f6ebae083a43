/*
 * kavo_openvpn: a dial-up plug-in that carries a VPN tunnel through the
 * OpenVPN engine (./bin/openvpn.exe), run as a child process.
 *
 * This header is for hosts. It is plain C and serves both builds:
 *   - Windows, 32-bit (x86): kavo_openvpn.dll, Windows 7 or later.
 *     init_mode3, dial_up_mode3 and the host callback use the stdcall
 *     convention (the called function removes its arguments); the three
 *     exports without arguments are cdecl. The declarations below say so
 *     themselves, whatever the host's default convention. The DLL is
 *     32-bit only: a 64-bit process cannot load it.
 *   - Linux: libkavo_openvpn.so.1, the default C calling convention.
 *
 * Calling order:
 *   init_mode3(context, callback)            before the first dial-up; it may
 *                                            be called again at any time (it
 *                                            hangs up a session still open and
 *                                            takes the new context and callback);
 *   dial_up_mode3(user, password, server, port)
 *                                            returns a KAVO_DIAL_* result;
 *   ... the callback reports the connection's state once a second ...
 *   dial_down_mode3()                        ends the tunnel.
 *
 * The plug-in works from folders relative to the host's current directory
 * (not the DLL's folder): "./bin" holds the engine, "./config" its
 * configuration files (the dial-up points every line that contains
 * "remote" in "./config/ovpn.ovpn" at the server and port), "./log"
 * receives one engine log per connection ("./log/ovpn.log"). The plug-in
 * does not make "./log": without it the session runs all the same, the
 * engine's output is written nowhere and the only sign is the message
 * "Error: Failed to open the log file!" on standard output.
 *
 * The sweep: every dial_up_mode3 first ends EVERY process named
 * "openvpn.exe" on the machine that the host may end (not only the
 * plug-in's own engines; on Linux, run as root, also those of other users
 * and of other PID namespaces that the host can see), and
 * check_and_end_openvpn does the same. Do not use the plug-in on a machine
 * where another VPN program runs an engine of that name.
 *
 * Text: every text argument is a zero-terminated string of bytes in the
 * system's ANSI code page (on Windows: CP_ACP, what the "A" functions take;
 * a C# host marshals it with CharSet.Ansi). Limits count bytes, not
 * characters: a user name or password holds at most 49 bytes (a longer one
 * is cut to its first 49 bytes, which can split a multi-byte character).
 * The tunnel address of KAVO_EV_ADDRESS is ASCII, at most 15 bytes.
 *
 * The callback is called on the plug-in's own threads, never inside an
 * export, and may be called from two threads at once. It may call the
 * exports itself (dial again, hang up). It should return quickly: the
 * once-a-second polls wait for it. A garbage-collected host must keep the
 * callback (a C# delegate, for instance) alive and unmoved from init_mode3
 * until KAVO_EV_IDLE of the last session has been delivered, or until
 * init_mode3 has registered another one. Diagnostics are printed on the
 * process's standard output; the results and events carry all that a host
 * must act on.
 *
 * Threads: any thread may call any export at any time. Dial-ups from two
 * threads run one after the other; a hang-up made while a dial-up runs on
 * another thread ends the session that the dial-up starts.
 *
 * How long each export may block the calling thread:
 *   init_mode3             no waiting of its own; it waits for a
 *                          dial_up_mode3 under way on another thread.
 *   dial_up_mode3          up to about 10.3 s beside the time Windows takes to
 *                          start two engine processes: the version probe
 *                          waits up to 10 s for "openvpn --version" to print a
 *                          line, the launch lets the engine settle 0.25 s. It
 *                          first waits for a dial-up under way on another
 *                          thread. With a well-behaved engine it returns in
 *                          well under a second.
 *   dial_down_mode3        returns at once; it does not wait for the engine.
 *   check_and_end_openvpn  a process snapshot and one termination per engine
 *                          found; it does not wait for them to end.
 *   get_tap_reg            one pass over the network adapter class key of the
 *                          registry.
 *
 * Unloading: the host may unload the library (FreeLibrary, dlclose) at any
 * moment after dial_down_mode3 has returned, or once KAVO_EV_IDLE has been
 * delivered. The plug-in's threads keep the library loaded until they have
 * returned; the callback may still be called for the session being ended,
 * so it must stay valid (it lives in the host).
 */
#ifndef KAVO_OPENVPN_H
#define KAVO_OPENVPN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Calling conventions, spelled out on every export and on the callback so
 * that a host compiled with another default (/Gz, /Gr, /Gv) still calls
 * them right: KAVO_STDCALL (the called function removes its arguments) and
 * KAVO_CDECL (the caller does; the three exports without arguments). On
 * Linux both are the default C convention. */
#if defined(_WIN32)
#define KAVO_STDCALL __stdcall
#define KAVO_CDECL __cdecl
#else
#define KAVO_STDCALL
#define KAVO_CDECL
#endif

/* KAVO_API on every export: a host gets __declspec(dllimport), which calls
 * through the import table directly. Define KAVO_OPENVPN_STATIC before
 * including this header to drop it (a host that declares the functions for
 * a static link, or that only takes the types and loads the DLL at run
 * time and wants no import). The library's own build defines
 * KAVO_OPENVPN_BUILDING; the DLL's exports and their undecorated names come
 * from its .def file, the Linux library's from the default visibility. */
#if defined(KAVO_OPENVPN_BUILDING)
#if defined(_WIN32)
#define KAVO_API
#else
#define KAVO_API __attribute__((visibility("default")))
#endif
#elif defined(_WIN32) && !defined(KAVO_OPENVPN_STATIC)
#define KAVO_API __declspec(dllimport)
#else
#define KAVO_API
#endif

/* ==== EVENTS AND ERRORS: when each one comes ============================
 * A session is one dial_up_mode3 that returned KAVO_DIAL_OK, up to its
 * KAVO_EV_IDLE. The plug-in polls the connection once a second, starting
 * 4 s after the launch, and sends at each poll the event of the state it
 * finds (0 to 3, 6); the output monitor sends 4 and 5 at the moment the
 * engine's output shows them. In order:
 *   KAVO_EV_DIALING      at every poll while the tunnel is being set up,
 *                        and while the engine sets it up again after it
 *                        restarted it (a reconnect: a lost server, a reset).
 *   KAVO_EV_ADDRESS      when the engine reports the tunnel address.
 *   KAVO_EV_ONLINE       at the first poll that finds the tunnel up (also
 *                        when it is back after a reconnect), then
 *   KAVO_EV_STILL_ONLINE at every later poll while it stays up.
 *   KAVO_EV_HANGING_UP   once for every hang-up (by the host, by the dial
 *                        limit, or by the plug-in after a refused login,
 *                        certificate or configuration: 614, 615, 618),
 *                        before KAVO_EV_IDLE; a session whose engine ends
 *                        by itself (617, 619, 616 when it gives up) has none.
 *   KAVO_EV_IDLE         the last event of every session, also of one that
 *                        ended by itself: no engine runs and the plug-in has
 *                        closed its handles.
 * The dial limit: a tunnel that is still not up at the 20th dialing poll of
 * the dial-up or of a reconnect (about 23 s after dial_up_mode3 returned,
 * or 20 s after a reconnect began) gets KAVO_EV_ERROR with
 * KAVO_ERR_DIAL_TIMEOUT; the plug-in then hangs up by itself
 * (KAVO_EV_HANGING_UP and KAVO_EV_IDLE follow).
 * Why a dial failed comes as an error number at the engine's line that
 * shows it, within milliseconds (614 to 619 below; 620 with the online
 * event); the engine's log (./log/ovpn.log) holds the engine's own words.
 * Only the engine's own words count: text that the server chose (what it
 * pushes, its certificate's names, the reason it gives) never makes an
 * event.
 * KAVO_ERR_NO_ADAPTER comes with a NULL context, not the host's.
 * Results 606 and 608 are reserved: the fixed settings always pass their
 * check and the config list does not fail, so dial_up_mode3 does not
 * return them today. 604 and 609 are not used.
 */

/* Event codes: the second argument of the host callback. */
#define KAVO_EV_IDLE 0         /* data: NULL. The last event of a run: no
                                  engine runs and the plug-in's handles are
                                  closed. */
#define KAVO_EV_DIALING 1      /* data: NULL. Sent at every poll while the
                                  tunnel is being set up, and while it is
                                  set up again after the engine restarted it
                                  (a reconnect). */
#define KAVO_EV_ONLINE 2       /* data: NULL. The tunnel came up, or came
                                  back after a reconnect. */
#define KAVO_EV_HANGING_UP 3   /* data: NULL. The connection is being ended,
                                  by the host or by the plug-in (613, 615);
                                  once per run, before KAVO_EV_IDLE. */
#define KAVO_EV_ERROR 4        /* data: int*, valid only during the call: one
                                  of the error numbers below. */
#define KAVO_EV_ADDRESS 5      /* data: const char*, the tunnel address, valid
                                  only during the call (copy it). */
#define KAVO_EV_STILL_ONLINE 6 /* data: NULL. Sent at every later online poll. */

/* Error numbers behind the data of KAVO_EV_ERROR. Each comes at most once
 * per engine run, at the moment the engine's output shows it, except 611
 * (at every line that shows it). A host that knows only some of them
 * treats the others as "the tunnel failed". */
#define KAVO_ERR_PIPE_READ 610    /* reading the engine's output failed; the
                                     run ends: KAVO_EV_IDLE follows */
#define KAVO_ERR_NO_ADAPTER 611   /* the engine found no TAP adapter (sent
                                     with a NULL context) */
#define KAVO_ERR_DIAL_TIMEOUT 613 /* the tunnel did not come up within 20
                                     dialing polls of the dial-up or of a
                                     reconnect; the plug-in hangs up:
                                     KAVO_EV_HANGING_UP, KAVO_EV_IDLE follow */
#define KAVO_ERR_CREDENTIALS_REFUSED 614 /* the server refused the user name
                                     or password, or the private key's pass
                                     phrase is wrong or missing, also at a
                                     renegotiation while online; final: the
                                     plug-in hangs up and never sends the
                                     refused credentials again:
                                     KAVO_EV_HANGING_UP, KAVO_EV_IDLE follow */
#define KAVO_ERR_CERTIFICATE_REFUSED 615 /* a certificate check failed
                                     (expired, not yet valid, unknown
                                     issuer, name or key usage); retrying
                                     cannot clear it, so the plug-in hangs
                                     up at once: KAVO_EV_HANGING_UP and
                                     KAVO_EV_IDLE follow within a second */
#define KAVO_ERR_SERVER_UNREACHABLE 616 /* the server refused or reset the
                                     connection, its name does not resolve,
                                     it gave no TLS answer, or it is busy
                                     for now (a temporary refusal); once per
                                     dial-up or reconnect. The dial goes on
                                     (the server may come back) until the
                                     tunnel comes up or 613 ends it; an
                                     engine that gives up (connect-retry-max)
                                     ends by itself: KAVO_EV_IDLE follows */
#define KAVO_ERR_CONFIG_REFUSED 617 /* the engine refused its configuration
                                     (an options error or another fatal
                                     error); the engine ends by itself:
                                     KAVO_EV_IDLE follows. Also when the
                                     engine asks for its credentials again
                                     without reading the answer: the
                                     plug-in then hangs up
                                     (KAVO_EV_HANGING_UP, KAVO_EV_IDLE). A
                                     pushed option that the engine skips is
                                     no such error */
#define KAVO_ERR_CONFIG_MISMATCH 618 /* the server and this configuration do
                                     not match: no shared data cipher, or a
                                     login method the plug-in cannot do (a
                                     web login); retrying cannot clear it,
                                     so the plug-in hangs up:
                                     KAVO_EV_HANGING_UP, KAVO_EV_IDLE follow */
#define KAVO_ERR_SERVER_ENDED 619   /* the server ended the session: it pushed
                                     a halt, or the engine hit the server's
                                     inactivity or ping limit; the engine ends
                                     by itself: KAVO_EV_IDLE follows */
#define KAVO_ERR_ONLINE_WITH_ERRORS 620 /* the tunnel is up, but a route or a
                                     pushed setting could not be applied;
                                     sent once, right after KAVO_EV_ONLINE,
                                     and the session stays online */

/* Results of dial_up_mode3: 0, or the code of the stage that failed. */
#define KAVO_DIAL_OK 0
#define KAVO_DIAL_BAD_PARAM 3                /* null text, a port outside 1 to
                                                65535, or a line break inside a
                                                credential */
#define KAVO_DIAL_NO_RICHEDIT 601            /* RICHED20.DLL cannot be loaded */
#define KAVO_DIAL_OLD_SHELL 602              /* shell32.dll older than 5.0 */
#define KAVO_DIAL_START_FAILED 603           /* the engine could not be launched */
#define KAVO_DIAL_CONFIG_REWRITE_FAILED 605  /* ./config/ovpn.ovpn not rewritten */
#define KAVO_DIAL_SETTINGS_FAILED 606        /* reserved: not returned today */
#define KAVO_DIAL_VERSION_PROBE_FAILED 607   /* "openvpn --version" gave no line */
#define KAVO_DIAL_CONFIG_LIST_FAILED 608     /* reserved: not returned today */
#define KAVO_DIAL_STALE_ENGINE 612           /* a running openvpn.exe could not be ended */
/* ==== end of EVENTS AND ERRORS ========================================== */

/* The host's status function: context as given to init_mode3, an event code,
 * and the event's data (see the event codes). Its result is not used. */
typedef int(KAVO_STDCALL *kavo_host_callback)(void *context, int event, void *data);

/* Stores the context (never dereferenced) and the callback, and resets the
 * plug-in's records. Always returns 0. */
KAVO_API int KAVO_STDCALL init_mode3(void *context, kavo_host_callback callback);

/* Dials: ends stale engines, rewrites the config, checks the system
 * libraries, stores the credentials, probes the engine and launches it for
 * connection 0. Returns when the engine has been launched. A user name or a
 * password longer than 49 bytes is cut to its first 49; one that holds
 * a CR or LF anywhere but in a line end that closes it is refused
 * (KAVO_DIAL_BAD_PARAM), as is a port outside 1 to 65535. The stored
 * credentials are wiped once the session has ended (its last
 * KAVO_EV_IDLE), when the dial-up fails after storing them, at init_mode3
 * and when the library is unloaded. */
KAVO_API int KAVO_STDCALL dial_up_mode3(const char *user_name, const char *password,
                                        const char *server, int port);

/* Asks the engine to end. Returns at once; the callback reports the
 * hang-up (KAVO_EV_HANGING_UP) and then KAVO_EV_IDLE. An engine that has
 * not ended 10 s after it was asked is ended by the plug-in, so
 * KAVO_EV_IDLE follows every hang-up within about 12 s. */
KAVO_API void KAVO_CDECL dial_down_mode3(void);

/* Ends every running process named "openvpn.exe" on the machine, the
 * plug-in's own engine and other programs' alike (see "The sweep"). Returns 1 when every one
 * found was ended (or none was found), 0 when one could not be ended. */
KAVO_API int KAVO_CDECL check_and_end_openvpn(void);

/* Returns 1 when a TAP adapter with the component id "tap0901" is
 * installed, 0 otherwise. */
KAVO_API int KAVO_CDECL get_tap_reg(void);

/* Function pointer types of the five exports, for a host that loads the
 * library at run time (LoadLibraryA("kavo_openvpn.dll") and
 * GetProcAddress(module, "init_mode3"), ...; dlopen and dlsym on Linux).
 * The DLL exports the plain names. */
typedef int(KAVO_STDCALL *kavo_init_mode3_fn)(void *context, kavo_host_callback callback);
typedef int(KAVO_STDCALL *kavo_dial_up_mode3_fn)(const char *user_name, const char *password,
                                                 const char *server, int port);
typedef void(KAVO_CDECL *kavo_dial_down_mode3_fn)(void);
typedef int(KAVO_CDECL *kavo_check_and_end_openvpn_fn)(void);
typedef int(KAVO_CDECL *kavo_get_tap_reg_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* KAVO_OPENVPN_H */
