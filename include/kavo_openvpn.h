/*
 * kavo_openvpn: a dial-up plug-in that carries a VPN tunnel through the
 * OpenVPN engine (./bin/openvpn.exe), run as a child process.
 *
 * This header is for hosts. It is plain C and serves both builds:
 *   - Windows, 32-bit: kavo_openvpn.dll. init_mode3, dial_up_mode3 and the
 *     host callback use the stdcall convention (the called function removes
 *     its arguments); the three exports without arguments are plain calls.
 *   - Linux: libkavo_openvpn.so, the default C calling convention.
 *
 * Calling order:
 *   init_mode3(context, callback)            once, before the first dial-up;
 *   dial_up_mode3(user, password, server, port)
 *                                            returns a KAVO_DIAL_* result;
 *   ... the callback reports the connection's state once a second ...
 *   dial_down_mode3()                        ends the tunnel.
 *
 * The plug-in works from folders relative to the host's current directory:
 * "./bin" holds the engine, "./config" its configuration files (the dial-up
 * points every "remote" line of "./config/ovpn.ovpn" at the server and port),
 * "./log" receives one engine log per connection.
 *
 * The callback is called on the plug-in's own threads, never inside an
 * export, and may be called from two threads at once. It may call the
 * exports itself (dial again, hang up). Diagnostics are printed on the
 * process's standard output.
 *
 * Threads: any thread may call any export at any time. Dial-ups from two
 * threads run one after the other; a hang-up made while a dial-up runs on
 * another thread ends the session that the dial-up starts.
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

#if defined(_WIN32)
#define KAVO_STDCALL __stdcall
#else
#define KAVO_STDCALL
#endif

/* Event codes: the second argument of the host callback. The state is
 * polled once a second, the first time 4 s after the dial-up; errors come at
 * the moment the engine's output shows them. */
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
#define KAVO_EV_ADDRESS 5      /* data: const char*, the tunnel address. */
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
                                     phrase is wrong or missing; the engine
                                     ends by itself: KAVO_EV_IDLE follows */
#define KAVO_ERR_CERTIFICATE_REFUSED 615 /* a certificate check failed
                                     (expired, not yet valid, unknown
                                     issuer, name or key usage); retrying
                                     cannot clear it, so the plug-in hangs
                                     up at once: KAVO_EV_HANGING_UP and
                                     KAVO_EV_IDLE follow within a second */
#define KAVO_ERR_SERVER_UNREACHABLE 616 /* the server refused or reset the
                                     connection, its name does not resolve,
                                     or it gave no TLS answer; once per
                                     dial-up or reconnect. The dial goes on
                                     (the server may come back) until the
                                     tunnel comes up or 613 ends it */
#define KAVO_ERR_CONFIG_REFUSED 617 /* the engine refused its configuration
                                     (an options error or another fatal
                                     error); the engine ends by itself:
                                     KAVO_EV_IDLE follows */

/* Results of dial_up_mode3: 0, or the code of the stage that failed. */
#define KAVO_DIAL_OK 0
#define KAVO_DIAL_BAD_PARAM 3                /* null text, port 0, or a line break
                                                inside a credential */
#define KAVO_DIAL_NO_RICHEDIT 601            /* RICHED20.DLL cannot be loaded */
#define KAVO_DIAL_OLD_SHELL 602              /* shell32.dll older than 5.0 */
#define KAVO_DIAL_START_FAILED 603           /* the engine could not be launched */
#define KAVO_DIAL_CONFIG_REWRITE_FAILED 605  /* ./config/ovpn.ovpn not rewritten */
#define KAVO_DIAL_SETTINGS_FAILED 606        /* the fixed settings failed a check */
#define KAVO_DIAL_VERSION_PROBE_FAILED 607   /* "openvpn --version" gave no line */
#define KAVO_DIAL_CONFIG_LIST_FAILED 608     /* the config list failed */
#define KAVO_DIAL_STALE_ENGINE 612           /* a running openvpn.exe could not be ended */

/* The host's status function: context as given to init_mode3, an event code,
 * and the event's data (see the event codes). Its result is not used. */
typedef int(KAVO_STDCALL *kavo_host_callback)(void *context, int event, void *data);

/* Stores the context (never dereferenced) and the callback, and resets the
 * plug-in's records. Always returns 0. */
int KAVO_STDCALL init_mode3(void *context, kavo_host_callback callback);

/* Dials: ends stale engines, rewrites the config, checks the system
 * libraries, stores the credentials, probes the engine and launches it for
 * connection 0. Returns when the engine has been launched. A user name or a
 * password longer than 49 characters is cut to its first 49; one that holds
 * a CR or LF anywhere but in a line end that closes it is refused
 * (KAVO_DIAL_BAD_PARAM). The stored credentials are wiped once the session
 * has ended (its last KAVO_EV_IDLE) and when the library is unloaded. */
int KAVO_STDCALL dial_up_mode3(const char *user_name, const char *password,
                               const char *server, int port);

/* Asks the engine to end. Returns at once; the callback reports the
 * hang-up and then KAVO_EV_IDLE. An engine that has not ended 10 s after it
 * was asked is ended by the plug-in, so KAVO_EV_IDLE follows every hang-up
 * within about 12 s. */
void dial_down_mode3(void);

/* Ends every running process named "openvpn.exe". Returns 1 when every one
 * found was ended (or none was found), 0 when one could not be ended. */
int check_and_end_openvpn(void);

/* Returns 1 when a TAP adapter with the component id "tap0901" is
 * installed, 0 otherwise. */
int get_tap_reg(void);

#ifdef __cplusplus
}
#endif

#endif /* KAVO_OPENVPN_H */
