// Millisecond sleeps of the server's threads: a signal arriving mid-sleep must not cut the wait short.
#pragma once

#include <cerrno>
#include <ctime>

inline void sleep_ms(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
