// The command line the launcher builds is split back into the same arguments by Windows' own rules.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

std::vector<std::wstring> split_by_windows(const std::wstring& line) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out;
    if (!words)
        return out;
    out.assign(words, words + count);
    LocalFree(words);
    return out;
}

TEST(CommandLine, EveryArgumentComesBackWhole) {
    const std::vector<std::wstring> cases = {
        L"plain",
        L"",
        L"two words",
        L"tab\there",
        L"say \"hi\"",
        L"\"",
        L"\"\"",
        L"C:\\path\\to\\folder\\",       // trailing backslash, no blank: passed bare
        L"C:\\Program Files\\folder\\",  // trailing backslash inside quotes
        L"a\\\\\"b",                     // backslashes before a quote
        L"\\\\server\\share",
        L"\\\"",
        L"--gtest_filter=Suite.*-Suite.Slow*:Other.Case",
        L"key=value with=equals",
        L"ünïcödé 日本",
        L"trailing space ",
        L" leading space",
    };
    const std::wstring program = L"C:\\Program Files\\tool.exe";
    const std::vector<std::wstring> split = split_by_windows(wine_wait::build_command_line(program, cases));
    ASSERT_EQ(split.size(), cases.size() + 1);
    EXPECT_EQ(split[0], program);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(split[i + 1], cases[i]) << "argument " << i;
}

}  // namespace
