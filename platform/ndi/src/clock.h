#pragma once

#include <chrono>
#include <cstdint>

namespace ndi {

// Time in 100 ns units since the Unix epoch: the runtime's timestamps and synthesised timecodes.
inline std::int64_t now_100ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

inline std::chrono::steady_clock::time_point deadline_after(std::uint32_t ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

}  // namespace ndi
