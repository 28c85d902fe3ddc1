#pragma once
// The tally lamp register of the simulated head (block 0x400, index 1 of the register device):
// every value the program writes is kept, so a test can read the lamp's history.
#include "camhead/sim/board.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace camhead::sim {

class lamp_model final : public facility_model {
public:
    static constexpr uint32_t word = 0x401;  // 1 on, 2 off, 0 and 3 the blink states

    uint32_t value() const;               // the last value written (2, off, before any write)
    std::vector<uint32_t> writes() const;  // every value written, oldest first
    void clear();                          // forgets the history, keeps the value

    void written(uint32_t value);

private:
    mutable std::mutex m_lock;
    uint32_t m_value = 2;
    std::vector<uint32_t> m_writes;
};

} // namespace camhead::sim
