// Exit statuses of the converter and the one message line each prints.
// The README's table of statuses mirrors this one.
#pragma once

enum ExitStatus : int {
    kStatusDone = 0,
    kStatusSamePath = 2,
    kStatusNoInput = 3,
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
