/*
 * Builds the reported version text from the version string, the pan range and the reversal flags.
 */
#include "version.h"

char program_version[8] = "2.4.4";

std::string version_token(const char* version)
{
    const std::string v = version;
    // Without a "_" find gives npos and the whole string is kept.
    return v.substr(0, v.find('_'));
}

std::string version_text(const std::string& token, uint32_t pan_range, bool pan_reverse, bool tilt_reverse)
{
    // A range of 120 reports as "_150(M)": the suffix falls back to 150, but the "(M)" test uses
    // the true range.
    const char* suffix = "_150";
    switch (pan_range) {
    case 0: suffix = "_0"; break;
    case 90: suffix = "_90"; break;
    case 350: suffix = "_350"; break;
    default: break;
    }
    std::string text = token + suffix;
    if (pan_range != 150)
        text += "(M)";
    if (pan_reverse || tilt_reverse)
        text += "-Reverse";
    return text;
}
