/*
 * Simulates a device's register map as a vector of 32-bit words behind one lock. Accesses outside
 * the map are ignored, and such reads give 0. A 32-bit access also needs an offset that is a
 * multiple of 4. Hooks registered over word ranges can replace what a read returns, or see every
 * store. They are collected under the lock but called after it is released, so a hook may itself
 * use the registers. peek and poke bypass all hooks.
 */
#include "camhead/sim/register_file.h"

namespace camhead::sim {

// Rounds a size up to whole words: 6 bytes give 2 words.
register_file::register_file(uint32_t size_bytes) : m_words((size_bytes + 3) / 4, 0) {}

bool register_file::in_map(uint32_t offset, uint32_t width) const
{
    // Width is compared with the room left instead of being added to offset, so an offset near
    // 0xffffffff cannot wrap round into the map.
    return offset <= size_bytes() && width <= size_bytes() - offset;
}

uint32_t register_file::read32(uint32_t offset)
{
    if (!in_map(offset, 4) || offset % 4 != 0)
        return 0;
    const uint32_t word = offset / 4;
    std::shared_ptr<read_hook> hook;
    uint32_t stored;
    {
        std::lock_guard lock(m_lock);
        stored = m_words[word];
        for (auto& [r, h] : m_read_hooks)
            if (r.holds(word))
                hook = h;
    }
    return hook ? (*hook)(word, stored) : stored;
}

void register_file::write32(uint32_t offset, uint32_t value)
{
    if (in_map(offset, 4) && offset % 4 == 0)
        store(offset / 4, 0xffffffffu, value);
}

// Changes the bits of `mask` in one word and tells the watching models the whole new word.
void register_file::store(uint32_t word, uint32_t mask, uint32_t bits)
{
    std::vector<std::shared_ptr<store_hook>> hooks;
    uint32_t value;
    {
        std::lock_guard lock(m_lock);
        value = m_words[word] = (m_words[word] & ~mask) | (bits & mask);
        for (auto& [r, h] : m_write_hooks)
            if (r.holds(word))
                hooks.push_back(h);
    }
    for (auto& h : hooks)
        (*h)(word, value, mask);
}

uint8_t register_file::read8(uint32_t offset)
{
    if (!in_map(offset, 1))
        return 0;
    // Reads the aligned word, through any read hook, and shifts out one byte: offset 6 gives bits
    // 16 to 23 of word 1.
    return static_cast<uint8_t>(read32(offset & ~3u) >> (8 * (offset % 4)));
}

void register_file::write8(uint32_t offset, uint8_t value)
{
    if (!in_map(offset, 1))
        return;
    const uint32_t shift = 8 * (offset % 4);
    // Store hooks get this byte mask as their third argument, e.g. 0x00ff0000 for offset 6,
    // together with the whole new word.
    store(offset / 4, 0xffu << shift, uint32_t{value} << shift);
}

uint32_t register_file::peek(uint32_t word) const
{
    std::lock_guard lock(m_lock);
    return word < m_words.size() ? m_words[word] : 0;
}

void register_file::poke(uint32_t word, uint32_t value)
{
    std::lock_guard lock(m_lock);
    if (word < m_words.size())
        m_words[word] = value;
}

void register_file::on_write(uint32_t first_word, uint32_t count, write_hook hook)
{
    on_store(first_word, count, [hook = std::move(hook)](uint32_t word, uint32_t value, uint32_t) { hook(word, value); });
}

void register_file::on_store(uint32_t first_word, uint32_t count, store_hook hook)
{
    std::lock_guard lock(m_lock);
    m_write_hooks.emplace_back(range{first_word, count}, std::make_shared<store_hook>(std::move(hook)));
}

void register_file::on_read(uint32_t first_word, uint32_t count, read_hook hook)
{
    std::lock_guard lock(m_lock);
    m_read_hooks.emplace_back(range{first_word, count}, std::make_shared<read_hook>(std::move(hook)));
}

} // namespace camhead::sim
