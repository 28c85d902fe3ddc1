// The PTZ metadata elements a receiver sends to a source, and the reading of a source's
// capabilities element.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ndi::ptz {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// "<name a="v" .../>" with numbers written in the C locale whatever the process locale.
std::string element(const std::string& name, const Attributes& attributes);
std::string number(float v);

// The value of `attribute` in the first `element` of `xml` (names exact), if any.
std::optional<std::string> attribute_of(const std::string& xml, const std::string& element,
                                        const std::string& attribute);
// True when a capabilities text announces PTZ control.
bool announces_ptz(const std::string& xml);

}  // namespace ndi::ptz
