// SHA-256, for pinning whole output files and console transcripts in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Lower-case hex digest (64 characters).
std::string sha256Hex(const std::vector<std::uint8_t>& bytes);
std::string sha256Hex(const std::string& text);
