#pragma once
// The program: start-up, the console, shut-down. Returns the exit status.
#include <cstdio>

struct program_io {
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

int run_camserver(int argc, char** argv, const program_io& io = {});
