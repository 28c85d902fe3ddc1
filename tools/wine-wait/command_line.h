// Building a Windows command line from separate arguments, so that the started program's C runtime
// (and CommandLineToArgvW) splits it back into exactly those arguments.
#pragma once

#include <string>
#include <vector>

namespace wine_wait {

// One argument as the runtime's splitting rules read it back: bare when it holds no blank or quote,
// otherwise in quotes, with the backslashes that precede a quote (or the closing quote) doubled.
std::wstring quote_argument(const std::wstring& arg);

// The program's path first (its own rules: quotes only, no escapes), then each argument quoted.
std::wstring build_command_line(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace wine_wait
