// Live runtime objects by handle. A call takes a reference for its duration, so destroying an
// object while another thread is inside a call on it is safe: the object goes when both are done.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace ndi {

template <class T>
class Registry {
public:
    static Registry& instance() {
        static Registry r;
        return r;
    }
    // Objects the program never destroyed are left alone at unload: tearing them down would join
    // their threads from inside the loader.
    ~Registry() {
        if (!objects_.empty()) new std::unordered_map<const void*, std::shared_ptr<T>>(std::move(objects_));
    }
    void* add(std::shared_ptr<T> object) {
        void* handle = object.get();
        std::lock_guard lock(mutex_);
        objects_.emplace(handle, std::move(object));
        return handle;
    }
    std::shared_ptr<T> get(const void* handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> take(const void* handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    std::mutex mutex_;
    std::unordered_map<const void*, std::shared_ptr<T>> objects_;
};

}  // namespace ndi
