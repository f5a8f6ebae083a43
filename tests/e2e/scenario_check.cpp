// kavo-scenario-check: judges one run of a scenario of scenarios.txt that
// another harness made (the Wine end-to-end tests, tests/wine_e2e): what
// the host heard and the engine's log, each line stamped with the seconds
// of one clock.
//
// usage: kavo-scenario-check TABLE NAME HEARD LOG
//   HEARD  "SECONDS WORD" lines in the order they came: the DIAL mark first,
//          then the events and the marks of scenarios.txt
//   LOG    "SECONDS TEXT" lines: the engine's log as it was written
// Prints what the host heard, the times from the engine's lines to the
// events and every failure; exit status 0 when the run did what the
// scenario expects, 1 when not, 2 for a usage or table error.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/scenario_table.h"

namespace {

std::vector<Timed> ReadStamped(const char* path) {
  std::vector<Timed> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    lines.push_back({std::atof(line.substr(0, space).c_str()) * 1000, line.substr(space + 1)});
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: kavo-scenario-check TABLE NAME HEARD LOG\n", stderr);
    return 2;
  }
  std::vector<Scenario> scenarios;
  std::string error;
  if (!ReadScenarios(argv[1], &scenarios, &error)) {
    std::fprintf(stderr, "kavo-scenario-check: %s\n", error.c_str());
    return 2;
  }
  for (const Scenario& scenario : scenarios) {
    if (scenario.name != argv[2]) continue;
    Verdict verdict = Judge(scenario, ReadStamped(argv[3]), ReadStamped(argv[4]));
    std::printf("[ scenario %s ]\n%s", scenario.name.c_str(), verdict.report.c_str());
    for (const std::string& failure : verdict.failures) std::printf("FAILED: %s\n", failure.c_str());
    return verdict.failures.empty() ? 0 : 1;
  }
  std::fprintf(stderr, "kavo-scenario-check: no scenario %s in %s\n", argv[2], argv[1]);
  return 2;
}
