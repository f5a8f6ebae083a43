// Where the built programs are: the test and bench programs, the library
// and the stand-in engine all land in one folder.
#pragma once

#include <filesystem>
#include <string>

// The folder that holds the running program.
std::filesystem::path ProgramFolder();

// The program `name` built beside the running one (".exe" added on
// Windows).
std::filesystem::path BuiltProgram(const std::string& name);

// The stand-in engine beside the running program.
std::filesystem::path StandinEnginePath();
