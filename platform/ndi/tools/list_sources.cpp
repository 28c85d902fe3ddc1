// Lists the NDI sources found on the network, one "name<TAB>url" line each.
// Usage: ndi-list-sources [--wait ms] [--watch] [--extra-ips a,b]
#include <ndi/ndi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    unsigned wait_ms = 1500;
    bool watch = false;
    const char* extra = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--wait") && i + 1 < argc) wait_ms = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--watch")) watch = true;
        else if (!std::strcmp(argv[i], "--extra-ips") && i + 1 < argc) extra = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--wait ms] [--watch] [--extra-ips a,b]\n", argv[0]);
            return 2;
        }
    }
    NDIlib_find_create_t settings{};
    settings.show_local_sources = true;
    settings.p_extra_ips = extra;
    NDIlib_find_instance_t finder = NDIlib_find_create_v2(&settings);
    if (!finder) {
        std::fprintf(stderr, "cannot create a finder\n");
        return 1;
    }
    do {
        // Collect for the whole wait, so that one listing shows everything that answered (a wait
        // ends early at each change, which only taking the list acknowledges).
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        uint32_t n = 0;
        const NDIlib_source_t* sources = NDIlib_find_get_current_sources(finder, &n);
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            if (NDIlib_find_wait_for_sources(finder, static_cast<uint32_t>(left)))
                sources = NDIlib_find_get_current_sources(finder, &n);
        }
        if (watch) std::printf("-- %u source(s)\n", n);
        for (uint32_t i = 0; i < n; ++i) std::printf("%s\t%s\n", sources[i].p_ndi_name, sources[i].p_url_address);
        std::fflush(stdout);
    } while (watch);
    NDIlib_find_destroy(finder);
    return 0;
}
