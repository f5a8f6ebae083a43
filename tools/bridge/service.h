// "openvpn --service EVENT 0 --config FILE": runs the real engine on FILE
// in the working folder and passes its output on to standard output
// (output_relay.h), relays its requests for credentials as console prompts
// on standard output and the answers from standard input (prompt_relay.h),
// and ends the engine (stop_sequence.h) when the named event EVENT is
// signalled or the bridge is asked to stop (SIGTERM, SIGINT, SIGHUP).
#pragma once

namespace bridge {

// The engine's exit status (128 + the signal's number when a signal ended
// it), or 1 when it could not be started.
int RunService(const char* event_name, const char* config_file);

}  // namespace bridge
