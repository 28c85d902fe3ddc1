// Memory handed to callers inside frame records: each pointer keeps its owner alive until the
// caller frees the frame. Freeing works after the object that captured the frame has gone.
#pragma once

#include <memory>
#include <string>

namespace ndi::lend {

// Returns `p` (which must point into `owner`) after recording it.
const void* give(std::shared_ptr<const void> owner, const void* p);
// A zero-terminated copy of `text` that lives until released.
char* give_text(const std::string& text);
// Forgets one handout of `p`; unknown or null pointers are ignored.
void release(const void* p);
std::size_t outstanding();

}  // namespace ndi::lend
