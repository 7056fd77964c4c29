// The run from command line to exit status.
#pragma once

#include <string>

// The output path used when only the input is given: a final three-character
// extension is replaced by ".8b.wav", otherwise ".8b.wav" is appended.
std::string defaultOutputPath(const std::string& inputPath);

// The whole program; returns the exit status.
int runConverter(int argc, char** argv);
