#include "engine/output_monitor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/bounded_text.h"
#include "core/line_reader.h"
#include "core/print_message.h"
#include "core/records.h"
#include "engine/engine_lines.h"
#include "engine/line_anchor.h"
#include "engine/prompts.h"
#include "engine/run.h"

namespace {

constexpr size_t kMostAddressCharacters = 15;

// The first row's error numbers are told once per run; a server out of
// reach once per dial-up or reconnect.
bool IsUnreachableReport(LineFollow follow) {
  return follow == LineFollow::kKeepDialing || follow == LineFollow::kRefusedForNow;
}

// Tells the host of `row`'s error at its line, as often as the run says.
void TellError(Run& run, const EngineLine& row) {
  bool first = IsUnreachableReport(row.follow) ? TakeUnreachableReport(run) : TakeRefusalReport(run);
  int error_number = row.error_number;
  if (first && IsCurrent(run)) TellHost(run, EV_ERROR, &error_number);
}

bool Connecting(int32_t state) { return state == STATE_DIALING || state == STATE_REDIALING; }

bool LookedFor(LineFollow follow, int32_t state) {
  switch (follow) {
    case LineFollow::kOnline:
    case LineFollow::kHangUpAtOnce:
    case LineFollow::kKeepDialing:
      return Connecting(state);
    case LineFollow::kReconnect:
      return state == STATE_ONLINE;
    case LineFollow::kRefused:
    case LineFollow::kRefusedForNow:
    case LineFollow::kGaveUp:
    case LineFollow::kEngineEnds:
    case LineFollow::kServerEnded:
    case LineFollow::kAppliedWithErrors:
      return state != STATE_HANGING_UP && state != STATE_IDLE;
    case LineFollow::kAddress:
    case LineFollow::kNothing:
    case LineFollow::kToldAtEveryLine:
      return true;
  }
  return false;
}

// Stores the address that begins at `address` while the run is current:
// at most 15 characters, cut at the first '/', ' ' or ','. Returns the
// stored text, or null when the run is not current.
char* TakeAddress(const Run& run, const char* address) {
  char taken[kMostAddressCharacters + 1];
  CopyText(taken, address);
  taken[std::strcspn(taken, "/ ,'")] = '\0';
  return SetAddressIfCurrent(run, taken);
}

void TellAddress(Run& run, const char* message, size_t length) {
  const char* option = LastPushedOption(message, length, kAddressOption, sizeof kAddressOption - 1);
  if (option == nullptr) return;
  char* address = TakeAddress(run, option + kAddressOffset);
  if (address != nullptr) TellHost(run, EV_ADDRESS, address);
}

// The run is refused for good, or its certificate: the error goes out
// before the hang-up, so that the host hears it before the watcher reports
// the hang-up, and no dialing in between.
void HangUpOnError(Run& run, const EngineLine& row) {
  run.hang_up_coming.store(1);
  TellError(run, row);
  StopRun(run);
}

// What `row` does for the run, in the state `state` that the line found.
void Follow(Run& run, const EngineLine& row, int32_t state, const char* message, size_t length) {
  switch (row.follow) {
    case LineFollow::kOnline:
      SetStateIfCurrent(run, STATE_ONLINE);
      break;
    case LineFollow::kAddress:
      TellAddress(run, message, length);
      break;
    case LineFollow::kRefused:
      // From here on no prompt of the run is answered: the credentials
      // that were refused are never sent again, whatever the engine's
      // auth-retry makes it ask.
      run.credentials_refused.store(1);
      HangUpOnError(run, row);
      break;
    case LineFollow::kHangUpAtOnce: {
      HangUpOnError(run, row);
      const char* printed = state == STATE_REDIALING ? row.redialing_message : row.dialing_message;
      if (printed != nullptr) PrintMessage(printed);
      break;
    }
    case LineFollow::kKeepDialing:
    case LineFollow::kRefusedForNow:
      TellError(run, row);
      break;
    case LineFollow::kEngineEnds:
    case LineFollow::kServerEnded:
      run.engine_says_it_ends.store(1);
      TellError(run, row);
      break;
    case LineFollow::kGaveUp: {
      run.engine_says_it_ends.store(1);
      // The run's end is explained: the engine's fatal error after it is
      // not told as a refused configuration.
      bool tell = TakeUnreachableReport(run);
      TakeRefusalReport(run);
      int error_number = row.error_number;
      if (tell && IsCurrent(run)) TellHost(run, EV_ERROR, &error_number);
      break;
    }
    case LineFollow::kReconnect:
      if (SetStateIfCurrent(run, STATE_REDIALING)) BeginReconnect(run);
      break;
    case LineFollow::kAppliedWithErrors:
      run.applied_with_errors.store(1);
      break;
    case LineFollow::kToldAtEveryLine: {
      int error_number = row.error_number;
      TellHostWithoutContext(run, EV_ERROR, &error_number);
      break;
    }
    case LineFollow::kNothing:
      break;
  }
}

// Every row of the table that stands at its place in the line and is
// looked for in the state of the moment.
void HandleLine(Run& run, const char* line) {
  const char* message = MessageOf(line);
  const size_t length = std::strlen(message);
  for (const EngineLine& row : kEngineLines) {
    int32_t state = ConnectionState(run.index);
    if (!LookedFor(row.follow, state) || !RowMatches(row, message, length, run.recipe.online_marker)) continue;
    Follow(run, row, state, message, length);
    if (row.last_for_line) return;
  }
}

// The engine asks for its credentials (or a pass phrase) again without
// having read the answer before: it cannot be served, and would go on
// asking. The run is hung up for good, and the host hears why as of an
// engine that cannot run with its configuration.
void HangUpAnEngineThatDoesNotRead(void* parameter) {
  Run& run = *static_cast<Run*>(parameter);
  PrintMessage("Error: the engine asks for its credentials again without reading the answer; the session is ended");
  run.hang_up_coming.store(1);
  int error_number = ERR_CONFIG_REFUSED;
  if (TakeRefusalReport(run) && IsCurrent(run)) TellHost(run, EV_ERROR, &error_number);
  StopRun(run);
}

// The pending-text handler of the run's reader. Once the server has
// refused the run's login no prompt is answered (the refused credentials
// are never sent again, whatever the engine's auth-retry makes it ask);
// the prompts are still taken off the output.
void AnswerPromptsUntilRefused(char* text, void* context) {
  PromptAnswers& answers = *static_cast<PromptAnswers*>(context);
  const Run& run = *static_cast<const Run*>(answers.owner);
  if (run.credentials_refused.load() != 0) answers.engine_not_reading = true;
  AnswerPrompts(text, &answers);
}

void WriteToLog(std::FILE* log, const char* line) {
  if (log == nullptr) return;
  std::fputs(line, log);
  std::fputc('\n', log);
  std::fflush(log);
}

// The state that the run leaves behind: idle, whatever it was. Only the
// run that is still the connection's current one settles it.
void SettleFinalState(const Run& run) {
  if (ConnectionState(run.index) != STATE_IDLE) SetStateIfCurrent(run, STATE_IDLE);
}

// The end of a run: the error report, the log closed, the stop thread
// told that the output has ended, the final state.
void EndRun(Run& run, int read_result, std::FILE* log) {
  // A read cancelled after the plug-in ended the engine is the run's end,
  // not a fault.
  if (read_result == -1 && run.engine_ended_by_plugin.load() == 0) {
    int error_number = ERR_PIPE_READ;
    PrintMessage("Error: Fialed to read pipe data");
    if (IsCurrent(run)) TellHost(run, EV_ERROR, &error_number);
  }
  if (log != nullptr) std::fclose(log);
  NoteOutputEnded(run);
  SettleFinalState(run);
}

}  // namespace

void FollowEngineOutput(Run& run) {
  SetStateIfCurrent(run, STATE_DIALING);
  // A host hang-up made while this engine was being started may have found
  // no run to signal yet, and its state was overwritten just now: it still
  // ends the run.
  if (HostHungUp(run)) StopRun(run);

  std::FILE* log = platform::open_file(run.recipe.log_file_path, "w");
  if (log == nullptr) PrintMessage("Error: Failed to open the log file!");

  char line[kLineSize];
  PromptAnswers answers = {run.input_write, run.input_reader, HangUpAnEngineThatDoesNotRead, &run, false};
  const PendingTextHandler prompts = {AnswerPromptsUntilRefused, &answers};
  int result;
  // A line too long for the buffer comes in pieces of kLineSize - 1
  // characters: only its first piece is tested, since a later one begins
  // wherever the cut fell, in text that may be the server's.
  bool piece_of_a_longer_line = false;
  for (;;) {
    run.monitor_in_pipe_io.store(1);
    result = ReadLineFromStdOut(run.output_read, run.carry, line, prompts);
    run.monitor_in_pipe_io.store(0);
    if (result != 1) break;
    const bool continued = piece_of_a_longer_line;
    piece_of_a_longer_line = std::strlen(line) == kLineSize - 1;
    if (line[0] == '\0') continue;
    if (!IsCurrent(run)) {
      // Superseded: the log file and the record are the newer run's now.
      // The rest of the output is read and dropped until the engine ends.
      if (log != nullptr) std::fclose(log);
      log = nullptr;
      continue;
    }
    WriteToLog(log, line);
    if (!continued) HandleLine(run, line);
  }
  EndRun(run, result, log);
}
