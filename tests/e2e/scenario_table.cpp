/*
 * Reads the scenario table into Scenario values and judges a recorded run against one of them.
 * ReadScenarios hands each table line to ParseScenario, which splits it at the bars and passes the
 * limits and causes fields to their own parsers; the first bad line ends the reading. EventWord
 * gives host events the spelling that the table's expressions, limits and causes are compared
 * with. Judge then makes three independent checks, on the order of the words, the limits and the
 * causes, and gathers every failure instead of stopping at the first.
 */
#include "tests/e2e/scenario_table.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "kavo_openvpn.h"

namespace {

// A log line is stamped when the test sees it in the file, after the
// plug-in wrote it and so possibly after the event it caused (on a busy
// machine the follower can be late by tens of milliseconds): an event this
// much before its line's stamp still counts as caused by it. No scenario
// has an event of a cause's word this close before its line.
constexpr double kStampSlackMs = 300;

// The events the status watcher tells at its polls; the others (the
// monitor's errors, the address) are told at the line itself.
bool ToldAtAPoll(const std::string& word) {
  return word == "DIALING" || word == "ONLINE" || word == "STILL_ONLINE" || word == "HANGING_UP" || word == "IDLE" ||
         word == "ERROR:613";
}

// A carriage return is dropped at the end only, so the last field of a CRLF line, "30\r", becomes
// "30" and passes ParseNumber.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(Trim(part));
  // getline yields no empty part after a final separator. Adding it makes "a|b|" three parts, so a
  // line with an empty last field still has its full count.
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

bool OneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed)
    if (value == a) return true;
  return false;
}

bool ParseNumber(const std::string& text, long* value) {
  // Digits only: a sign, a space or a unit is refused here, before stol could skip or ignore it.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::stol(text);
  return true;
}

bool ParseLimits(const std::string& field, std::vector<TimeLimit>* limits, std::string* error) {
  std::istringstream in(field);
  for (std::string token; in >> token;) {
    // "ERROR:614<2000" splits at the '<' into the word ERROR:614, the kind '<' and the value 2000.
    // A token without a sign must be refused first, since npos + 1 wraps to 0.
    size_t at = token.find_first_of("<>#");
    TimeLimit limit;
    if (at == std::string::npos || at == 0 || !ParseNumber(token.substr(at + 1), &limit.value)) {
      *error = "a limit is not WORD<MS, WORD>MS or WORD#N: " + token;
      return false;
    }
    limit.word = token.substr(0, at);
    limit.kind = token[at];
    limits->push_back(limit);
  }
  return true;
}

bool ParseCauses(const std::string& field, std::vector<Cause>* causes, std::string* error) {
  for (const std::string& item : Split(field, ';')) {
    // The last '>' separates, so the log text may itself hold a '>'. It cannot hold a ';', which
    // ends the item.
    size_t at = item.rfind('>');
    Cause cause;
    std::string word = at == std::string::npos ? "" : Trim(item.substr(at + 1));
    size_t bound = word.find('<');
    // A bad bound empties the word, so that the check below refuses it together with a missing
    // word.
    if (bound != std::string::npos && !ParseNumber(word.substr(bound + 1), &cause.within_ms)) word = "";
    if (at == 0 || word.empty() || bound == 0) {
      *error = "a cause is not TEXT>WORD or TEXT>WORD<MS: " + item;
      return false;
    }
    cause.text = Trim(item.substr(0, at));
    cause.word = word.substr(0, bound);
    causes->push_back(cause);
  }
  return true;
}

// *error must be empty on entry, because the checks of server, client and action report only
// through it. A '|' always separates fields, so the events expression cannot use alternation.
bool ParseScenario(const std::string& line, Scenario* s, std::string* error) {
  std::vector<std::string> fields = Split(line, '|');
  if (fields.size() != 8) {
    *error = "not 8 fields separated by |";
    return false;
  }
  s->name = fields[0];
  s->server = fields[1];
  s->client = fields[2];
  s->action = fields[3];
  s->events = fields[4];
  // The test suite makes its case names from these by turning '-' into '_', which leaves only
  // characters that gtest accepts.
  if (s->name.empty() || s->name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos) {
    *error = "the name is not lower-case letters, digits and '-': " + s->name;
    return false;
  }
  if (!OneOf(s->server, {"server", "other-ca", "expired-server", "tcp", "none", "pushes-unknown",
                         "pushes-engine-words", "wordy-subject", "aes-only", "web-login", "busy-once", "reneg-refuses",
                         "inactive", "route-error", "halt"}))
    *error = "unknown server " + s->server;
  else if (!OneOf(s->client, {"good", "wrong-password", "expired-cert", "tcp", "bad-option", "chacha", "tcp-retry-once",
                              "wrong-password-interact"}))
    *error = "unknown client " + s->client;
  else if (!OneOf(s->action,
                  {"-", "hang-up-at-once", "stay-online", "sigusr1-engine", "kill-server", "restart-server", "halt-client"}))
    *error = "unknown action " + s->action;
  if (!error->empty()) return false;
  try {
    // Compiled only to find a bad expression while the table is read; Judge compiles it again with
    // the same flags and catches nothing.
    std::regex check(s->events, std::regex::extended);
  } catch (const std::regex_error& e) {
    *error = std::string("the events do not compile: ") + e.what();
    return false;
  }
  long seconds = 0;
  if (!ParseLimits(fields[5], &s->limits, error) || !ParseCauses(fields[6], &s->causes, error)) return false;
  if (!ParseNumber(fields[7], &seconds) || seconds <= 0) {
    *error = "the seconds are not a positive number: " + fields[7];
    return false;
  }
  s->seconds = static_cast<int>(seconds);
  return true;
}

std::string Seconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", ms / 1000);
  return text;
}

// "DIALING x20 (4.1 s to 23.1 s)": the events after the dial-up's start,
// runs of one word counted.
std::string Timeline(const std::vector<Timed>& heard) {
  const double start = heard.empty() ? 0 : heard.front().ms;
  std::string text;
  for (size_t i = 1; i < heard.size();) {
    size_t end = i + 1;
    while (end < heard.size() && heard[end].text == heard[i].text) ++end;
    text += "  " + heard[i].text;
    // DIALING heard at 500 and 1000 ms prints as "DIALING x2 from 0.500 s to 1.000 s", a single
    // ACT as "ACT at 1.000 s". A mark between two equal words ends the run.
    if (end - i > 1) text += " x" + std::to_string(end - i) + " from " + Seconds(heard[i].ms - start) + " to";
    else text += " at";
    text += " " + Seconds(heard[end - 1].ms - start) + "\n";
    i = end;
  }
  return text;
}

}  // namespace

bool ReadScenarios(const std::string& path, std::vector<Scenario>* scenarios, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (Trim(line).empty() || line[0] == '#') continue;
    Scenario scenario;
    std::string why;
    if (!ParseScenario(line, &scenario, &why)) {
      *error = path + ":" + std::to_string(number) + ": " + why;
      // Scenarios read before the bad line stay in the vector, so a caller must look at the result
      // or the error.
      return false;
    }
    scenarios->push_back(scenario);
  }
  if (scenarios->empty()) *error = path + " holds no scenario";
  return !scenarios->empty();
}

std::string EventWord(int code, int error_number, const std::string& address) {
  switch (code) {
    case KAVO_EV_IDLE: return "IDLE";
    case KAVO_EV_DIALING: return "DIALING";
    case KAVO_EV_ONLINE: return "ONLINE";
    case KAVO_EV_HANGING_UP: return "HANGING_UP";
    case KAVO_EV_ERROR: return "ERROR:" + std::to_string(error_number);
    case KAVO_EV_ADDRESS: return "ADDRESS:" + address;
    case KAVO_EV_STILL_ONLINE: return "STILL_ONLINE";
    // An unknown code still gets a word, so it shows up in the run and can break the match.
    default: return "EVENT:" + std::to_string(code);
  }
}

Verdict Judge(const Scenario& scenario, const std::vector<Timed>& heard, const std::vector<Timed>& log) {
  Verdict verdict;
  std::string words;
  size_t mark = 0;
  for (size_t i = 0; i < heard.size(); ++i) {
    // Limits and causes count from the last ACT, or from DIAL at index 0 when the test did
    // nothing.
    if (heard[i].text == "ACT") mark = i;
    // Every word is followed by a space, the last one too, so expressions end in "IDLE $". ACT and
    // HANGUP are part of the text; DIAL is not.
    if (heard[i].text != "DIAL") words += heard[i].text + " ";
  }
  if (heard.empty() || heard.front().text != "DIAL") {
    verdict.failures.push_back("the run has no DIAL mark first");
    return verdict;
  }
  const double mark_ms = heard[mark].ms;
  verdict.report = "the host heard, after the call of dial_up_mode3:\n" + Timeline(heard);

  if (!std::regex_match(words, std::regex(scenario.events, std::regex::extended)))
    verdict.failures.push_back("the host heard\n    " + words + "\n  expected\n    " + scenario.events);

  for (const TimeLimit& limit : scenario.limits) {
    long count = 0;
    double first = -1;
    for (size_t i = mark + 1; i < heard.size(); ++i) {
      if (heard[i].text != limit.word) continue;
      if (count++ == 0) first = heard[i].ms - mark_ms;
    }
    const std::string from = " after " + heard[mark].text;
    // Only '#' accepts an absent event, as in "ERROR:614#0"; for '<' and '>' absence is a failure.
    if (limit.kind == '#') {
      if (count != limit.value)
        verdict.failures.push_back(std::to_string(count) + " " + limit.word + from + ", expected " +
                                   std::to_string(limit.value));
    } else if (count == 0) {
      verdict.failures.push_back("no " + limit.word + from);
    } else if (limit.kind == '<' ? first > limit.value : first < limit.value) {
      // A time equal to the limit passes. With ACT at 1000 and the event at 3500, 2500 ms breaks a
      // limit of '<' 2000.
      verdict.failures.push_back(limit.word + " came " + std::to_string(static_cast<long>(first)) + " ms" + from +
                                 ", expected " + (limit.kind == '<' ? "within " : "no sooner than ") +
                                 std::to_string(limit.value) + " ms");
    }
  }

  // The watcher's first poll comes seconds after the launch: a poll's event
  // caused by a line before it is bounded from that poll, not the line.
  double first_poll_ms = mark_ms;
  for (size_t i = mark + 1; i < heard.size(); ++i) {
    if (!ToldAtAPoll(heard[i].text)) continue;
    first_poll_ms = heard[i].ms;
    break;
  }

  verdict.report += "from the engine's line to the host's event:\n";
  auto after = log.begin();
  for (const Cause& cause : scenario.causes) {
    auto line = std::find_if(after, log.end(), [&](const Timed& l) {
      return l.ms >= mark_ms && l.text.find(cause.text) != std::string::npos;
    });
    if (line == log.end()) {
      verdict.failures.push_back("the engine's log has no line with \"" + cause.text + "\" after " +
                                 (after == log.begin() ? heard[mark].text : "\"" + after->text + "\""));
      continue;
    }
    // The search resumes at this line, not past it, so causes must stand in log order but several
    // may share one line.
    after = line;
    auto event = std::find_if(heard.begin() + static_cast<long>(mark) + 1, heard.end(), [&](const Timed& e) {
      return e.text == cause.word && e.ms >= line->ms - kStampSlackMs;
    });
    if (event == heard.end()) {
      verdict.failures.push_back("no " + cause.word + " after the line \"" + line->text + "\"");
      continue;
    }
    // The slack lets the event be stamped before its line; that counts as 0 ms, not as a negative
    // time.
    const long took = static_cast<long>(std::max(0.0, event->ms - line->ms));
    verdict.report += "  \"" + cause.text + "\" (at " + Seconds(line->ms - heard.front().ms) + ") to " + cause.word +
                      ": " + std::to_string(took) + " ms\n";
    const bool before_first_poll = ToldAtAPoll(cause.word) && line->ms < first_poll_ms;
    // With the line at 1140, the first poll's event at 4300 and IDLE at 4400, the report says 3260
    // ms but only 100 ms is held against the bound.
    const long bounded = before_first_poll ? static_cast<long>(std::max(0.0, event->ms - first_poll_ms)) : took;
    if (cause.within_ms >= 0 && bounded > cause.within_ms)
      verdict.failures.push_back(cause.word + " came " + std::to_string(bounded) + " ms after " +
                                 (before_first_poll ? "the first poll, which came after the line \""
                                                    : "the line \"") +
                                 line->text + "\", expected within " + std::to_string(cause.within_ms) + " ms");
  }
  return verdict;
}
