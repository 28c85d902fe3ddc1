/*
 * Writes printf-style messages and single characters to the shared debug stream when the level
 * exceeds the threshold, flushing each one if debug_flush is set.
 */
#include "debug.h"

#include <cstdarg>

FILE* debug_stream = stderr;
int debug_level = 2;
bool debug_flush = false;

void debug_print(int threshold, const char* format, ...)
{
    // At level 2, threshold 1 prints while threshold 2 or above does not.
    if (debug_level <= threshold)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(debug_stream, format, args);
    va_end(args);
    if (debug_flush)
        std::fflush(debug_stream);
}

void debug_char(int threshold, char c)
{
    if (debug_level <= threshold)
        return;
    std::fputc(c, debug_stream);
    if (debug_flush)
        std::fflush(debug_stream);
}
