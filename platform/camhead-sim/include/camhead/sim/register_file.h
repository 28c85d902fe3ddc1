#pragma once
// The registers of a simulated UIO map: 32-bit words that a model can watch (on_write) or serve
// (on_read). The program reaches them through uio_device; a model uses peek and poke, which bypass
// the hooks.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace camhead::sim {

class register_file {
public:
    using write_hook = std::function<void(uint32_t word, uint32_t value)>;
    using read_hook = std::function<uint32_t(uint32_t word, uint32_t stored)>;
    // Also told which bits the program wrote (0xff << 8 * n for a write of byte n), for registers
    // where writing a byte is a command.
    using store_hook = std::function<void(uint32_t word, uint32_t value, uint32_t written)>;

    explicit register_file(uint32_t size_bytes);
    uint32_t size_bytes() const { return static_cast<uint32_t>(m_words.size() * 4); }

    // Program side, by byte offset; outside the map a read gives 0 and a write does nothing.
    uint32_t read32(uint32_t offset);
    void write32(uint32_t offset, uint32_t value);
    uint8_t read8(uint32_t offset);
    void write8(uint32_t offset, uint8_t value);  // a whole-word write of the changed word

    // Model side, by word index.
    uint32_t peek(uint32_t word) const;
    void poke(uint32_t word, uint32_t value);
    void on_write(uint32_t first_word, uint32_t count, write_hook hook);
    void on_store(uint32_t first_word, uint32_t count, store_hook hook);
    void on_read(uint32_t first_word, uint32_t count, read_hook hook);

private:
    struct range {
        uint32_t first, count;
        bool holds(uint32_t word) const { return word >= first && word - first < count; }
    };
    bool in_map(uint32_t offset, uint32_t width) const;
    void store(uint32_t word, uint32_t mask, uint32_t bits);

    mutable std::mutex m_lock;  // guards the words and the hook lists; hooks run without it
    std::vector<uint32_t> m_words;
    std::vector<std::pair<range, std::shared_ptr<store_hook>>> m_write_hooks;
    std::vector<std::pair<range, std::shared_ptr<read_hook>>> m_read_hooks;
};

} // namespace camhead::sim
