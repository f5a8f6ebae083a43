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
static_assert(sizeof OutputEffect::address == kMostAddressCharacters + 1, "the address and its terminator");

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

// The address that begins at `address`: at most 15 characters, cut at the
// first '/', ' ' or ','.
void TakeAddress(const char* address, OutputEffect* effect) {
  CopyText(effect->address, address);
  effect->address[std::strcspn(effect->address, "/ ,'")] = '\0';
  effect->tells_address = true;
}

// The first row's error numbers are told once per run; a server out of
// reach once per dial-up or reconnect.
ErrorReport FirstReportOf(const EngineLine& row) {
  const bool unreachable = row.follow == LineFollow::kKeepDialing || row.follow == LineFollow::kRefusedForNow;
  return unreachable ? ErrorReport::kFirstUnreachable : ErrorReport::kFirstRefusal;
}

// What `row` does to the run, from the line's message (of `length`
// characters).
OutputEffect EffectOf(const EngineLine& row, const char* message, size_t length) {
  OutputEffect effect;
  effect.error_number = row.error_number;
  switch (row.follow) {
    case LineFollow::kOnline:
      effect.state = STATE_ONLINE;
      break;
    case LineFollow::kAddress: {
      const char* option = LastPushedOption(message, length, kAddressOption, sizeof kAddressOption - 1);
      if (option != nullptr) TakeAddress(option + kAddressOffset, &effect);
      break;
    }
    case LineFollow::kRefused:
      // The credentials that were refused are never sent again, whatever
      // the engine's auth-retry makes it ask.
      effect.credentials_refused = true;
      effect.hangs_up = true;
      effect.report = FirstReportOf(row);
      break;
    // The error goes out before the hang-up, so that the host hears it
    // before the watcher reports the hang-up, and no dialing in between.
    case LineFollow::kHangUpAtOnce:
      effect.hangs_up = true;
      effect.report = FirstReportOf(row);
      break;
    case LineFollow::kKeepDialing:
    case LineFollow::kRefusedForNow:
      effect.report = FirstReportOf(row);
      break;
    case LineFollow::kEngineEnds:
    case LineFollow::kServerEnded:
      effect.engine_says_it_ends = true;
      effect.report = FirstReportOf(row);
      break;
    case LineFollow::kGaveUp:
      // The run's end is explained: the engine's fatal error after it is
      // not told as a refused configuration.
      effect.engine_says_it_ends = true;
      effect.report = ErrorReport::kGaveUp;
      break;
    case LineFollow::kReconnect:
      effect.state = STATE_REDIALING;
      effect.begins_reconnect = true;
      break;
    case LineFollow::kAppliedWithErrors:
      effect.applied_with_errors = true;
      break;
    case LineFollow::kToldAtEveryLine:
      effect.report = ErrorReport::kEveryLine;
      break;
    case LineFollow::kNothing:
      break;
  }
  return effect;
}

// The message that `row` prints on standard output in `state`, if any.
const char* PrintedFor(const EngineLine& row, int32_t state) {
  return state == STATE_REDIALING ? row.redialing_message : row.dialing_message;
}

// Every row of the table that stands at its place in the line and is
// looked for in the state of the moment.
void HandleLine(Run& run, const char* line) {
  const char* message = MessageOf(line);
  const size_t length = std::strlen(message);
  for (const EngineLine& row : kEngineLines) {
    int32_t state = ConnectionState(run.index);
    if (!LookedFor(row.follow, state) || !RowMatches(row, message, length, run.recipe.online_marker)) continue;
    ApplyOutputEffect(run, EffectOf(row, message, length));
    const char* printed = PrintedFor(row, state);
    if (printed != nullptr) PrintMessage(printed);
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
  OutputEffect effect;
  effect.hangs_up = true;
  effect.report = ErrorReport::kFirstRefusal;
  effect.error_number = ERR_CONFIG_REFUSED;
  ApplyOutputEffect(run, effect);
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

// A failed write is not reported: one message a line would bury the
// plug-in's own, and the engine's output is followed all the same; only a
// log that cannot be opened is.
void WriteToLog(std::FILE* log, const char* line) {
  if (log == nullptr) return;
  std::fputs(line, log);
  std::fputc('\n', log);
  std::fflush(log);
}

}  // namespace

void FollowEngineOutput(Run& run) {
  BeginMonitor(run);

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
  // A read cancelled after the plug-in ended the engine is the run's end,
  // not a fault.
  const bool read_failed = result == -1 && run.engine_ended_by_plugin.load() == 0;
  if (read_failed) PrintMessage("Error: Fialed to read pipe data");
  if (log != nullptr) std::fclose(log);
  EndMonitor(run, read_failed ? ERR_PIPE_READ : 0);
}
