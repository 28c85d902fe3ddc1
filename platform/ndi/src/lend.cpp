/*
 * Keeps memory alive that is handed out as raw pointers: each pointer is stored with a shared
 * owner in a process-wide multimap until released, and outstanding counts the entries still held.
 */
#include "lend.h"

#include <mutex>
#include <unordered_map>

namespace ndi::lend {

namespace {
struct Store {
    std::mutex mutex;
    // A multimap, so a pointer given twice is held twice, and each release drops one of its
    // entries.
    std::unordered_multimap<const void*, std::shared_ptr<const void>> items;
};
Store& store() {
    static Store s;
    return s;
}
}  // namespace

const void* give(std::shared_ptr<const void> owner, const void* p) {
    std::lock_guard lock(store().mutex);
    store().items.emplace(p, std::move(owner));
    return p;
}

char* give_text(const std::string& text) {
    auto copy = std::make_shared<std::string>(text);
    char* p = copy->data();
    give(std::move(copy), p);
    return p;
}

void release(const void* p) {
    if (!p) return;
    // Declared before the lock, so the lock is released first and the owner's destructor runs
    // outside it.
    std::shared_ptr<const void> owner;  // dropped outside the lock
    std::lock_guard lock(store().mutex);
    if (auto it = store().items.find(p); it != store().items.end()) {
        owner = std::move(it->second);
        store().items.erase(it);
    }
}

std::size_t outstanding() {
    std::lock_guard lock(store().mutex);
    return store().items.size();
}

}  // namespace ndi::lend
