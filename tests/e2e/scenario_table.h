// The end-to-end scenarios of scenarios.txt (its head says what each field
// means) and the judge of one run: what the host heard, with the marks of
// what the test did, against what the scenario expects of it.
#pragma once

#include <string>
#include <vector>

struct TimeLimit {
  std::string word;
  char kind;  // '<' within, '>' not before, '#' exactly this many
  long value;
};

struct Cause {
  std::string text;     // held by an engine log line
  std::string word;     // the event that the line must bring
  long within_ms = -1;  // and how soon at the latest (-1: no bound)
};

struct Scenario {
  std::string name;
  std::string server;  // the server's config, SERVER.conf, or "none"
  std::string client;  // "good", "wrong-password", or the config CLIENT.ovpn
  std::string action;  // "-", "hang-up-at-once", "sigusr1-engine", "kill-server", "restart-server"
  std::string events;  // an extended regular expression
  std::vector<TimeLimit> limits;
  std::vector<Cause> causes;
  int seconds = 0;
};

// The scenarios of the file; false with the line and the reason when a
// line does not parse, a field holds an unknown value or the expression
// does not compile.
bool ReadScenarios(const std::string& path, std::vector<Scenario>* scenarios, std::string* error);

// Something that happened at a moment, in milliseconds on one clock: an
// event word ("ERROR:614"), a mark ("DIAL", "ACT", "HANGUP") or a line of
// the engine's log.
struct Timed {
  double ms;
  std::string text;
};

// The event word of a host event: "DIALING", "ERROR:614", "ADDRESS:10.87.0.2".
std::string EventWord(int code, int error_number, const std::string& address);

struct Verdict {
  std::vector<std::string> failures;  // empty when the run did what it should
  std::string report;                 // the events and the measured times
};

// Judges one run: `heard` holds the events and the marks in the order they
// came (the first mark is DIAL), `log` the engine's log lines as they
// reached the log file.
Verdict Judge(const Scenario& scenario, const std::vector<Timed>& heard, const std::vector<Timed>& log);
