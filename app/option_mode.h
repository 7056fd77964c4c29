// Option mode: any audio libsndfile reads to 8-bit WAV, one file or many,
// errors and progress on standard error (see nsquant --help).
#pragma once

// The whole program in option mode; returns the exit status.
int runOptionMode(int argc, char** argv);
