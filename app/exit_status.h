// Exit statuses of the converter and the one message line each prints.
// The statuses table of docs/troubleshooting.md and the man page's EXIT STATUS mirror this one. Option mode (any option,
// or `-` for a path) ends with the status of the first input that failed,
// in the order given, and prints its own line for each failed input on
// standard error, "nsquant: PATH: reason"; the messages below belong to the
// two-argument form.
#pragma once

enum ExitStatus : int {
    kStatusDone = 0,
    kStatusUsage = 1,  // option mode: an unknown option, a bad value, paths that do not fit together
    kStatusSamePath = 2,
    kStatusNoInput = 3,
    kStatusUnreadable = 4,  // option mode: not a format this build reads
    kStatusNotRiff = 5,
    kStatusNotWave = 6,
    kStatusNotPcm = 7,
    kStatusBadChannels = 8,
    kStatusNot16Bit = 9,
    kStatusNoData = 10,
    kStatusNoOutput = 11,
    kStatusWriteFailed = 12,
    kStatusBadRate = 13,
    kStatusReadFailed = 14,
    kStatusInputTooLong = 15,
    // Option mode: what was asked cannot be made of this input: its channels
    // or rate, a format's limits (8SVX: two channels, 65535 Hz), a loop
    // outside its audio, nothing left to trim, no rate that fits --max-bytes.
    kStatusLayout = 16,
};

constexpr const char* kMessageSamePath = "Input and output have the same path.\r\n";
constexpr const char* kMessageNoInput = "Input file does not exist.\r\n";
constexpr const char* kMessageNotPcm = "This is not a linear PCM.\r\n";
constexpr const char* kMessageBadChannels = "Too many channel number.\r\n";
constexpr const char* kMessageNot16Bit = "This is not a 16bit depth wave file.\r\n";
constexpr const char* kMessageNoData = "There are no data chunk.\r\n";
constexpr const char* kMessageNoOutput = "Output path is not available.\r\n";
constexpr const char* kMessageWriteFailed = "Output write failed.\r\n";
constexpr const char* kMessageBadRate = "Unsupported sample rate.\r\n";
constexpr const char* kMessageReadFailed = "Input read failed.\r\n";
constexpr const char* kMessageInputTooLong = "Input is longer than 4 GiB; only its first 4 GiB were converted.\r\n";
