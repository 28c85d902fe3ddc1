/*
 * Builds the small self-closing XML elements sent for PTZ control and pulls single attribute
 * values out of received XML by plain string scanning rather than a full parser; announces_ptz
 * applies that scan to the capabilities element.
 */
#include "ptz.h"

#include <charconv>
#include <cstring>

namespace ndi::ptz {

// std::to_chars ignores the locale, so 0.5f gives 0.500000 with six fixed decimals; 64 bytes holds
// any float in this form.
std::string number(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

std::string element(const std::string& name, const Attributes& attributes) {
    std::string s = "<" + name;
    for (const auto& [key, value] : attributes) s += " " + key + "=\"" + value + "\"";
    return s + "/>";
}

// Scans each place where "<" plus element occurs; one followed by a further name character, e.g.
// <ndi_capabilitiesX, is passed over. Only the first true match is read: its attributes are walked
// as key=value pairs in either quote style, and a malformed pair or no match gives nullopt. For
// <ndi_capabilities ntk_ptz="true"/> and ntk_ptz the result is true.
std::optional<std::string> attribute_of(const std::string& xml, const std::string& element,
                                        const std::string& attribute) {
    const std::string open = "<" + element;
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const std::size_t after = at + open.size();
        if (after < xml.size() && !std::strchr(" \t\r\n/>", xml[after])) continue;  // a longer name
        const std::size_t end = xml.find('>', after);
        const std::string tag = xml.substr(after, end == std::string::npos ? std::string::npos : end - after);
        std::size_t p = 0;
        while (p < tag.size()) {
            while (p < tag.size() && std::strchr(" \t\r\n/", tag[p])) ++p;
            const std::size_t eq = tag.find('=', p);
            if (eq == std::string::npos) break;
            std::string key = tag.substr(p, eq - p);
            while (!key.empty() && std::strchr(" \t\r\n", key.back())) key.pop_back();
            std::size_t q = eq + 1;
            while (q < tag.size() && std::strchr(" \t\r\n", tag[q])) ++q;
            if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) break;
            const std::size_t close = tag.find(tag[q], q + 1);
            if (close == std::string::npos) break;
            if (key == attribute) return tag.substr(q + 1, close - q - 1);
            p = close + 1;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool announces_ptz(const std::string& xml) {
    const auto v = attribute_of(xml, "ndi_capabilities", "ntk_ptz");
    return v && *v == "true";
}

}  // namespace ndi::ptz
