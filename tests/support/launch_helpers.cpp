#include "tests/support/launch_helpers.h"

std::string ReadPipeUntilBroken(platform::Handle pipe) {
  std::string text;
  char buffer[4096];
  uint32_t n = 0;
  while (platform::read_file(pipe, buffer, sizeof buffer, &n) && n > 0) text.append(buffer, n);
  return text;
}

PipedTestChild::~PipedTestChild() {
  input = platform::close_and_forget(input);
  output = platform::close_and_forget(output);
  info.thread = platform::close_and_forget(info.thread);
  info.process = platform::close_and_forget(info.process);
}

bool StartPipedChild(const char* application, const char* command_line, const char* working_dir,
                     uint32_t flags, bool inherit, PipedTestChild* child) {
  platform::Handle out_read = nullptr, out_write = nullptr, err_write = nullptr, in_read = nullptr,
                   in_write = nullptr;
  bool made = platform::create_pipe(&out_read, &out_write, true) &&
              platform::duplicate_handle(out_write, &err_write, true) &&
              platform::create_pipe(&in_read, &in_write, true) &&
              platform::duplicate_handle(out_read, &child->output, false) &&
              platform::duplicate_handle(in_write, &child->input, false);
  out_read = platform::close_and_forget(out_read);
  in_write = platform::close_and_forget(in_write);
  if (made) {
    platform::StartupInfo startup;
    platform::get_startup_info(&startup);
    startup.flags = platform::kStartfUseStdHandles;
    startup.std_input = in_read;
    startup.std_output = out_write;
    startup.std_error = err_write;
    child->started =
        platform::create_process(application, command_line, inherit, flags, working_dir, &startup, &child->info);
  }
  child->error = child->started ? 0 : platform::last_error();
  platform::close_and_forget(out_write);
  platform::close_and_forget(err_write);
  platform::close_and_forget(in_read);
  return child->started;
}

// A partial write counts as failure; the remainder is not retried.
bool WriteAll(platform::Handle pipe, const std::string& bytes) {
  uint32_t written = 0;
  return platform::write_file(pipe, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) &&
         written == bytes.size();
}
