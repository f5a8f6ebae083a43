#include "bench/bench_arguments.h"

#include <cstdio>

bool OneOutputFileArgument(int argc, char** argv) {
  if (argc == 2) return true;
  std::fprintf(stderr, "usage: %s OUTPUT.json\n", argc > 0 ? argv[0] : "bench");
  return false;
}
