// The simulated camera head's video work per frame: drawing the camera's picture (full and preview
// sizes) and one 1080p picture coded by the four encoder cores through the board's registers.
#include "camhead/physmem.h"
#include "camhead/sim/board.h"
#include "camhead/sim/video_models.h"
#include "camhead/sim/video_picture.h"
#include "camhead/uio.h"

#include <benchmark/benchmark.h>
#include <speedhq/speedhq.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using namespace camhead;

void BM_RenderPicture(benchmark::State& state)
{
    // Each iteration draws one UYVY picture of the size given by the two arguments into the same
    // buffer, so only the drawing is timed; one item is one picture.
    const int w = int(state.range(0)), h = int(state.range(1));
    // Two bytes per pixel with a row stride of 2 * w; at 1920x1080 that is 4,147,200 bytes.
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 2);
    sim::view v;
    for (auto _ : state) {
        sim::render_picture(v, sim::picture_layout::uyvy, w, h, out.data(), 2 * w);
        benchmark::DoNotOptimize(out.data());
        // Both view values change every frame, so no two drawn pictures are alike.
        ++v.counter;
        v.pan_mdeg += 250;  // a pan of 15 degrees a second at 60 frames
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderPicture)->Args({1920, 1080})->Args({640, 360})->Unit(benchmark::kMillisecond);

// One 1080p picture through the four cores: program, start, wait for the one interrupt.
void BM_EncoderCores1080p(benchmark::State& state)
{
    char tmpl[] = "/tmp/camhead-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    auto config = sim::default_config();
    config.root = tmpl;
    auto board = sim::board::configure(config);
    {
        auto regs = uio_find_by_uio_name("ndi_regs");
        auto enc = uio_find_by_uio_name("ndi_enc");
        regs->open();
        enc->open();
        auto mem = open_phys_memory();
        auto raw = mem->map(config.raw.address, 1920 * 1080 * 2);
        const sim::view v{1, 5000, 2000, 0, 2};
        sim::render_picture(v, sim::picture_layout::uyvy, 1920, 1080, static_cast<uint8_t*>(raw->data()), 3840);
        // Gives the byte offset of word i in core k's register block, where each core has
        // sim::encoder_core_words words of 4 bytes.
        const auto word = [&](int k, uint32_t i) { return (uint32_t(k) * sim::encoder_core_words + i) * 4; };
        const auto table = speedhq::quant_reciprocals(100 - 80);
        // All 64 table entries go to word 2 of every core, each with its index from bit 20 up and
        // bit 31 set.
        for (uint32_t i = 0; i < 64; ++i)
            for (int k = 0; k < 4; ++k)
                regs->write32(0, word(k, 2), 0x80000000u | i << 20 | table[i]);
        // Output space per core in bytes is 1936 * 1096 / 2 = 1,060,928, so core k writes at
        // reserved + k * 1,060,928.
        const uint32_t budget = (1920 + 16) * (1080 + 16) / 2;
        for (int k = 0; k < 4; ++k) {
            regs->write8(0, word(k, 0) + 2, 0xC0);
            const uint32_t values[] = {uint32_t(k) << 8 | uint32_t(k) << 12, config.raw.address,
                                       config.reserved.address + uint32_t(k) * budget, 1920, 1080, 3840};
            for (uint32_t i = 0; i < 6; ++i)
                regs->write32(0, word(k, 3 + i), values[i]);
        }
        for (auto _ : state) {
            // The interrupt is enabled again before every start, and the run stops with an error
            // if none arrives within 5 seconds.
            enc->enable_irq();
            for (int k = 0; k < 4; ++k)
                regs->write8(0, word(k, 0), 1);
            timeval t{5, 0};
            if (enc->irqwait_timeout(&t) < 0) {
                state.SkipWithError("no encoder interrupt");
                break;
            }
            for (int k = 0; k < 4; ++k)
                regs->write8(0, word(k, 0) + 3, 0xC0);
        }
        state.SetItemsProcessed(state.iterations());
    }
    board.reset();
    std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_EncoderCores1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
