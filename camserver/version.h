#pragma once
// The program's version and the text that reports it with the pan range and the reversal flags.
#include <cstdint>
#include <string>

extern char program_version[8];  // "2.4.4"; only its part before the first "_" is ever shown

// The version up to its first "_".
std::string version_token(const char* version);
// token + "_<range>" (0, 90, 350; 150 for any other range) + "(M)" unless the range is exactly
// 150 + "-Reverse" when either axis is reversed. Example: "2.4.4_90(M)-Reverse".
std::string version_text(const std::string& token, uint32_t pan_range, bool pan_reverse, bool tilt_reverse);
