// Where the built programs are: the test and bench programs, the library
// and the stand-in engine all land in one folder.
#pragma once

#include <filesystem>

// The folder that holds the running program.
std::filesystem::path ProgramFolder();

// The stand-in engine beside the running program.
std::filesystem::path StandinEnginePath();
