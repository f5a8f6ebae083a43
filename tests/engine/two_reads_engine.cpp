// An engine for the input test: it asks for the credentials as the engine
// does, lets both answers arrive, and then reads its input twice, one read
// call each, as the engine reads a name and then a password. What each read
// returned goes to "reads" beside the executable, one line each.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("OpenVPN 2.6.14 x86_64-two-reads\n");
      return 0;
    }
  }
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 2;
  std::string folder(self, static_cast<size_t>(length));
  folder.erase(folder.rfind('/'));
  std::printf("Enter Auth Username:");
  std::fflush(stdout);
  // Both answers are in the pipe by then: a pipe that keeps no write
  // boundaries would hand both to the first read.
  usleep(300 * 1000);
  std::FILE* out = std::fopen((folder + "/reads").c_str(), "w");
  if (out == nullptr) return 3;
  for (int i = 0; i < 2; ++i) {
    char buffer[256];
    ssize_t n = read(0, buffer, sizeof buffer);
    std::fprintf(out, "%.*s\n", n > 0 ? static_cast<int>(n) : 0, buffer);
  }
  std::fclose(out);
  return 0;
}
