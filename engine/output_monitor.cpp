#include "engine/output_monitor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/bounded_text.h"
#include "core/line_reader.h"
#include "core/print_message.h"
#include "core/records.h"
#include "engine/engine_lines.h"
#include "engine/prompts.h"
#include "engine/run.h"

namespace {

// The tunnel address follows "ifconfig " and begins with its '1'.
const char kAddressLine[] = "ifconfig 1";
constexpr size_t kAddressOffset = sizeof "ifconfig " - 1;
constexpr size_t kMostAddressCharacters = 15;

// A line as the searches see it: its length, and which bytes it holds,
// found in one pass. A text whose first byte the line lacks (most of the
// table's, for most lines) then costs one test instead of a scan. Past
// kMostBytesMapped characters the pass would cost more than the scans it
// saves: every byte counts as held, and each text is scanned for.
constexpr size_t kMostBytesMapped = 256;

struct SearchedLine {
  const char* text;
  size_t length;
  uint64_t bytes[4];
};

SearchedLine Searched(const char* line) {
  SearchedLine s = {line, std::strlen(line), {0, 0, 0, 0}};
  if (s.length > kMostBytesMapped) {
    for (uint64_t& word : s.bytes) word = ~uint64_t{0};
    return s;
  }
  for (size_t i = 0; i < s.length; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    s.bytes[c >> 6] |= uint64_t{1} << (c & 63);
  }
  return s;
}

// Where `text` (of `size` characters) first occurs in the line, or null.
// memchr finds each place of the text's first character and memcmp checks
// it there: msvcrt's strstr compares at every position, which made a
// line's searches cost more than its log write.
const char* FindText(const SearchedLine& line, const char* text, size_t size) {
  if (size == 0) return line.text;
  if (size > line.length) return nullptr;
  unsigned char first = static_cast<unsigned char>(text[0]);
  if ((line.bytes[first >> 6] & (uint64_t{1} << (first & 63))) == 0) return nullptr;
  const char* last = line.text + (line.length - size);
  for (const char* p = line.text; p <= last; ++p) {
    p = static_cast<const char*>(std::memchr(p, text[0], static_cast<size_t>(last - p) + 1));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p, text, size) == 0) return p;
  }
  return nullptr;
}

bool Contains(const SearchedLine& line, const EngineLine& row) {
  return FindText(line, row.text, row.length) != nullptr;
}

// Tells the host of `row`'s error at its line, as often as the run says.
void TellError(Run& run, const EngineLine& row) {
  bool first = row.follow == LineFollow::kKeepDialing ? TakeUnreachableReport(run) : TakeRefusalReport(run);
  int error_number = row.error_number;
  if (first && IsCurrent(run)) TellHost(run, EV_ERROR, &error_number);
}

bool LookedForWhileConnecting(LineFollow follow) {
  return follow == LineFollow::kRestartRule || follow == LineFollow::kHangUpAtOnce ||
         follow == LineFollow::kKeepDialing;
}

// The tests of a line while the tunnel is being set up, all on the same
// line whatever an earlier one did.
void HandleConnectingLine(Run& run, const SearchedLine& line, bool redialing) {
  // An empty marker (no version probe has chosen one) would match every
  // line and report a tunnel that is not up.
  if (run.recipe.online_marker[0] != '\0' && FindText(line, run.recipe.online_marker, std::strlen(run.recipe.online_marker)) != nullptr)
    SetStateIfCurrent(run, STATE_ONLINE);
  for (const EngineLine& row : kEngineLines) {
    if (!LookedForWhileConnecting(row.follow) || !Contains(line, row)) continue;
    // The error goes out before the hang-up, so that the host hears it
    // before the watcher reports the hang-up, and no dialing in between.
    if (row.follow == LineFollow::kHangUpAtOnce) run.hang_up_coming.store(1);
    TellError(run, row);
    if (row.follow == LineFollow::kRestartRule) run.restart_pending.store(1);
    if (row.follow != LineFollow::kHangUpAtOnce) continue;
    StopRun(run);
    const char* message = redialing ? row.redialing_message : row.dialing_message;
    if (message != nullptr) PrintMessage(message);
  }
}

// Stores the address that begins at `address` while the run is current:
// at most 15 characters, cut at the first '/', ' ' or ','. Returns the
// stored text, or null when the run is not current.
char* TakeAddress(const Run& run, const char* address) {
  char taken[kMostAddressCharacters + 1];
  CopyText(taken, address);
  taken[std::strcspn(taken, "/ ,")] = '\0';
  return SetAddressIfCurrent(run, taken);
}

// The three line handlers, one for each state in which lines matter.
void HandleDialingLine(Run& run, const SearchedLine& line) { HandleConnectingLine(run, line, false); }

void HandleRedialingLine(Run& run, const SearchedLine& line) { HandleConnectingLine(run, line, true); }

void HandleOnlineLine(Run& run, const SearchedLine& line) {
  for (const EngineLine& row : kEngineLines) {
    if (row.follow != LineFollow::kReconnect || !Contains(line, row)) continue;
    if (SetStateIfCurrent(run, STATE_REDIALING)) BeginReconnect(run);
    return;
  }
}

// The state handlers, each on the state of the moment, then the tests that
// hold in every state.
void HandleLine(Run& run, const char* text) {
  const SearchedLine line = Searched(text);
  if (ConnectionState(run.index) == STATE_DIALING) HandleDialingLine(run, line);
  if (ConnectionState(run.index) == STATE_ONLINE) HandleOnlineLine(run, line);
  if (ConnectionState(run.index) == STATE_REDIALING) HandleRedialingLine(run, line);

  for (const EngineLine& row : kEngineLines) {
    if (row.follow == LineFollow::kEngineEnds) {
      int32_t state = ConnectionState(run.index);
      if (state != STATE_HANGING_UP && state != STATE_IDLE && Contains(line, row)) TellError(run, row);
    } else if (row.follow == LineFollow::kToldAtEveryLine && Contains(line, row)) {
      int error_number = row.error_number;
      TellHostWithoutContext(run, EV_ERROR, &error_number);
    }
  }
  const char* match = FindText(line, kAddressLine, sizeof kAddressLine - 1);
  if (match != nullptr) {
    char* address = TakeAddress(run, match + kAddressOffset);
    if (address != nullptr) TellHost(run, EV_ADDRESS, address);
  }
}

// The engine asks for its credentials (or a pass phrase) again without
// having read the answer before: it cannot be served, and would go on
// asking. The run is hung up for good, and the host hears why as of an
// engine that cannot run with its configuration.
void HangUpAnEngineThatDoesNotRead(void* parameter) {
  Run& run = *static_cast<Run*>(parameter);
  PrintMessage("Error: the engine asks for its credentials again without reading the answer; the session is ended");
  run.restart_pending.store(0);
  run.hang_up_coming.store(1);
  int error_number = ERR_CONFIG_REFUSED;
  if (TakeRefusalReport(run) && IsCurrent(run)) TellHost(run, EV_ERROR, &error_number);
  StopRun(run);
}

void WriteToLog(std::FILE* log, const char* line) {
  if (log == nullptr) return;
  std::fputs(line, log);
  std::fputc('\n', log);
  std::fflush(log);
}

// The state that the run leaves behind. A run hung up by the plug-in
// itself with a restart pending asks to be started again; one that the
// host hung up does not. Only the run that is still the connection's
// current one settles it.
RunEnd SettleFinalState(Run& run) {
  switch (ConnectionState(run.index)) {
    case STATE_ONLINE:
      SetStateIfCurrent(run, STATE_IDLE);
      break;
    case STATE_DIALING:
    case STATE_REDIALING:
      if (SetStateIfCurrent(run, STATE_IDLE)) run.restart_pending.store(0);
      break;
    case STATE_HANGING_UP:
      if (!SetStateIfCurrent(run, STATE_IDLE)) break;
      if (run.restart_pending.load() != 0 && !HostHungUp(run)) return RunEnd::kRestart;
      break;
    default:
      break;
  }
  return RunEnd::kEnded;
}

// The end of a run: the error report, the log closed, the stop thread
// told that the output has ended, the final state.
RunEnd EndRun(Run& run, int read_result, std::FILE* log) {
  // A read cancelled after the plug-in ended the engine is the run's end,
  // not a fault.
  if (read_result == -1 && run.engine_ended_by_plugin.load() == 0) {
    int error_number = ERR_PIPE_READ;
    PrintMessage("Error: Fialed to read pipe data");
    if (IsCurrent(run)) TellHost(run, EV_ERROR, &error_number);
  }
  if (log != nullptr) std::fclose(log);
  NoteOutputEnded(run);
  return SettleFinalState(run);
}

}  // namespace

RunEnd FollowEngineOutput(Run& run) {
  SetStateIfCurrent(run, STATE_DIALING);
  // A host hang-up made while this engine was being started may have found
  // no run to signal yet, and its state was overwritten just now: it still
  // ends the run.
  if (HostHungUp(run)) StopRun(run);

  std::FILE* log = platform::open_file(run.recipe.log_file_path, "w");
  if (log == nullptr) PrintMessage("Error: Failed to open the log file!");

  char line[kLineSize];
  PromptAnswers answers = {run.input_write, run.input_reader, HangUpAnEngineThatDoesNotRead, &run, false};
  const PendingTextHandler prompts = {AnswerPrompts, &answers};
  int result;
  for (;;) {
    run.monitor_in_pipe_io.store(1);
    result = ReadLineFromStdOut(run.output_read, run.carry, line, prompts);
    run.monitor_in_pipe_io.store(0);
    if (result != 1) break;
    if (line[0] == '\0') continue;
    if (!IsCurrent(run)) {
      // Superseded: the log file and the record are the newer run's now.
      // The rest of the output is read and dropped until the engine ends.
      if (log != nullptr) std::fclose(log);
      log = nullptr;
      continue;
    }
    WriteToLog(log, line);
    HandleLine(run, line);
  }
  return EndRun(run, result, log);
}
