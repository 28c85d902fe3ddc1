#pragma once
// The process-wide debug stream: every diagnostic has a threshold and is written only when the
// debug level is above it. The level and the flush switch are set from the command line before any
// thread starts and only read afterwards.
#include <cstdio>

extern FILE* debug_stream;  // standard error
extern int debug_level;     // 2 unless "-p"/"-q" change it
extern bool debug_flush;    // "-f": flush after every message

void debug_print(int threshold, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debug_char(int threshold, char c);
