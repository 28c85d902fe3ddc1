#include "command_line.h"

namespace wine_wait {

std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each one needs its pair, and
        // the quote its own escape.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    // Before the closing quote, every backslash is doubled so that the quote still closes.
    out.append(2 * backslashes, L'\\');
    out += L'"';
    return out;
}

std::wstring build_command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
    // The first word ends at the next quote whatever precedes it; a Windows path holds no quote.
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& arg : args)
        line += L" " + quote_argument(arg);
    return line;
}

}  // namespace wine_wait
