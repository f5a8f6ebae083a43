// The command line of the plain bench programs (no Google Benchmark): one
// argument, the JSON file they write their figures to.
#pragma once

// False, with the usage printed, when the command line is not just that.
bool OneOutputFileArgument(int argc, char** argv);
