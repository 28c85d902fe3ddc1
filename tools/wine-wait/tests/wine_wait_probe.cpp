// A program for the launcher's tests, one behaviour per call:
//   --exit <n>          writes a line to stdout and one to stderr, then exits with n
//   --args <arg...>     writes each following argument on a line of its own, as "[arg]" (UTF-8)
//   --crash             dies of an access violation
//   --hang              waits for ever
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"--exit" && argc == 3) {
        std::fputs("probe stdout\n", stdout);
        std::fputs("probe stderr\n", stderr);
        return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    }
    if (mode == L"--args") {
        for (int i = 2; i < argc; ++i)
            std::printf("[%s]\n", utf8(argv[i]).c_str());
        return 0;
    }
    if (mode == L"--crash") {
        std::fflush(stdout);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    if (mode == L"--hang")
        Sleep(INFINITE);
    std::fputs("usage: wine_wait_probe.exe --exit <n> | --args <arg...> | --crash | --hang\n", stderr);
    return 2;
}
