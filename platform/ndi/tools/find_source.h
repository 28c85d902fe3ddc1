// The tools' way to pick a source: the first whose name contains a text.
#pragma once

#include <ndi/ndi.h>

#include <chrono>
#include <cstring>
#include <string>

namespace ndi_tools {

struct found_source {
    std::string name, url;  // url empty: none found
};

// Searches until a source whose name contains `text` shows or `end` passes.
inline found_source find_source(const std::string& text, const char* extra_ips,
                                std::chrono::steady_clock::time_point end) {
    NDIlib_find_create_t fc{};
    fc.show_local_sources = true;
    fc.p_extra_ips = extra_ips;
    NDIlib_find_instance_t finder = NDIlib_find_create_v2(&fc);
    found_source found;
    while (finder && found.url.empty() && std::chrono::steady_clock::now() < end) {
        NDIlib_find_wait_for_sources(finder, 100);
        uint32_t n = 0;
        const NDIlib_source_t* list = NDIlib_find_get_current_sources(finder, &n);
        for (uint32_t i = 0; i < n && found.url.empty(); ++i)
            if (std::strstr(list[i].p_ndi_name, text.c_str())) found = {list[i].p_ndi_name, list[i].p_url_address};
    }
    NDIlib_find_destroy(finder);
    return found;
}

}  // namespace ndi_tools
