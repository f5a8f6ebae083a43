#include "core/piped_child.h"

#include "core/print_message.h"

using platform::Handle;

namespace {

// Every handle of one start; each is null when it is not open.
struct StartHandles {
  Handle output_read_tmp = nullptr;
  Handle output_read = nullptr;
  Handle output_write = nullptr;
  Handle error_write = nullptr;
  Handle input_read = nullptr;
  Handle input_write_tmp = nullptr;
  Handle input_write = nullptr;
  Handle input_reader = nullptr;
  Handle process = nullptr;
  Handle thread = nullptr;
};

// Prints the failing step's message, closes every handle of the start and
// returns 0.
int Fail(StartHandles& h, const char* message) {
  PrintMessage(message);
  Handle* all[] = {&h.output_write,    &h.output_read,     &h.input_write, &h.input_read,
                   &h.input_reader,    &h.error_write,     &h.output_read_tmp,
                   &h.input_write_tmp, &h.thread,          &h.process};
  for (Handle* handle : all) *handle = platform::close_and_forget(*handle);
  return 0;
}

// Closes the handles in order, each forgotten whether or not its close
// succeeded. Returns 1, or 0 after the first that fails (`failed` printed).
int CloseInOrder(StartHandles& h, Handle* const* handles, size_t count, const char* failed) {
  for (size_t i = 0; i < count; ++i) {
    bool closed = platform::close_handle(*handles[i]);
    *handles[i] = nullptr;
    if (!closed) return Fail(h, failed);
  }
  return 1;
}

int MakeOutputPipe(const PipedChildRecipe& r, StartHandles& h, const char* pipe_failed) {
  if (!platform::create_pipe(&h.output_read_tmp, &h.output_write, true)) return Fail(h, pipe_failed);
  if (r.separate_error_handle && !platform::duplicate_handle(h.output_write, &h.error_write, true))
    return Fail(h, r.error_duplicate_failed);
  return 1;
}

int MakeInputPipe(StartHandles& h, const char* pipe_failed) {
  if (!platform::create_pipe(&h.input_read, &h.input_write_tmp, true)) return Fail(h, pipe_failed);
  return 1;
}

}  // namespace

int StartPipedChild(const PipedChildRecipe& r, const char* application, char* command_line,
                    const char* working_dir, PipedChild* child) {
  StartHandles h;
  if (r.input_pipe_first) {
    if (!MakeInputPipe(h, r.first_pipe_failed) || !MakeOutputPipe(r, h, r.second_pipe_failed)) return 0;
  } else {
    if (!MakeOutputPipe(r, h, r.first_pipe_failed) || !MakeInputPipe(h, r.second_pipe_failed)) return 0;
  }
  // The plug-in's ends are not inherited: the child holds only its own.
  if (!platform::duplicate_handle(h.output_read_tmp, &h.output_read, false))
    return Fail(h, r.output_duplicate_failed);
  if (!platform::duplicate_handle(h.input_write_tmp, &h.input_write, false))
    return Fail(h, r.input_duplicate_failed);
  if (r.keep_input_reader && !platform::duplicate_handle(h.input_read, &h.input_reader, false))
    return Fail(h, r.input_duplicate_failed);
  // The user name and the password go out in two writes with no line end
  // between them; the engine must see them apart. Where the pipe cannot
  // keep them apart, the answers still go out as written.
  if (r.keep_write_boundaries) platform::keep_write_boundaries(h.input_write);
  Handle* const temporary_ends[] = {&h.output_read_tmp, &h.input_write_tmp};
  if (!CloseInOrder(h, temporary_ends, 2, r.temporary_close_failed)) return 0;

  platform::StartupInfo start_info;
  platform::get_startup_info(&start_info);
  start_info.size = 68;
  start_info.flags = r.startup_flags;
  start_info.show_window = r.show_window;
  start_info.std_input = h.input_read;
  start_info.std_output = h.output_write;
  start_info.std_error = r.separate_error_handle ? h.error_write : h.output_write;
  platform::ProcessInfo proc_info = {};
  if (!platform::create_process(application, command_line, true, r.creation_flags, working_dir, &start_info,
                                &proc_info)) {
    if (r.print_start_error_number) PrintFormatted("ERRor = %d\n", static_cast<int>(platform::last_error()));
    return Fail(h, r.start_failed);
  }
  h.process = proc_info.process;
  h.thread = proc_info.thread;
  if (r.settle_ms != 0) platform::sleep_ms(r.settle_ms);

  // From here on only the child holds its ends (but for the input reader
  // that the caller asked to keep, which is never read from), so a read of
  // its output ends when the child ends.
  Handle* const child_ends[] = {&h.thread, &h.output_write, &h.input_read, &h.error_write};
  if (!CloseInOrder(h, child_ends, r.separate_error_handle ? 4 : 3, r.child_end_close_failed)) return 0;

  child->output_read = h.output_read;
  child->input_write = h.input_write;
  child->input_reader = h.input_reader;
  child->process = h.process;
  return 1;
}
