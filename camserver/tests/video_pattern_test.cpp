// The test pattern source on a simulated board: what it draws, how its pictures slide, its pace
// and the signals it cannot draw for.
#include "fake_fpga.h"
#include "hardware.h"
#include "video_pattern.h"

#include <condition_variable>
#include <vector>

namespace {

using namespace std::chrono_literals;
using signal_t = video_capture::signal_t;
constexpr uint32_t raw_base = 0x38000000;

// A pattern whose pairs are collected instead of compressed.
class collecting_pattern : public video_pattern {
public:
    using video_pattern::video_pattern;
    ~collecting_pattern() override { stop_thread(); }

    bool wait_pairs(size_t n)
    {
        std::unique_lock lock(m_lock);
        // A bound only a hang reaches: the emulated board on a busy machine draws slowly.
        return m_arrived.wait_for(lock, 60s, [&] { return m_pairs.size() >= n; });
    }
    std::vector<frame_pair_t> taken()
    {
        std::lock_guard lock(m_lock);
        return m_pairs;
    }
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_pairs.clear();
    }

private:
    void deliver(std::shared_ptr<frame_pair_t> pair) override
    {
        std::lock_guard lock(m_lock);
        m_pairs.push_back(*pair);
        m_arrived.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<frame_pair_t> m_pairs;
};

signal_t progressive(int x, int y, int numerator, int denominator)
{
    return {true, 0, x, y, false, numerator, denominator};
}

struct pattern_rig {
    explicit pattern_rig(bool full_only = false, uint32_t raw_size = 0x8000000)
        : board(test::video_board(dir, raw_size)), full_only_flag(full_only)
    {
        pattern = std::make_unique<collecting_pattern>(hw, nullptr, &full_only_flag);
        pattern->start();
        pattern->enable();
    }
    const uint8_t* memory(uint32_t address, size_t size) { return board->memory(address, size).get(); }
    test::bytes word(uint32_t address)
    {
        const uint8_t* p = memory(address, 4);
        return p ? test::bytes(p, p + 4) : test::bytes{};
    }

    test::temp_dir dir;
    std::shared_ptr<camhead::sim::board> board;
    std::shared_ptr<hardware> hw = std::make_shared<hardware>();
    bool full_only_flag;
    std::unique_ptr<collecting_pattern> pattern;
};

TEST(VideoPatternDrawing, FirstWordsOfBothLayouts)
{
    // 4:2:2: Cb and Y of the first pixel, Cr and Y of the second; the top left is white.
    std::vector<uint8_t> row(3840 * 2);
    video_pattern::draw_pattern(row.data(), 0, 1920, 1080, 3840, 1);
    EXPECT_EQ(test::bytes(row.begin(), row.begin() + 4), test::hex("7F EB 80 EA"));

    // 4:2:0: 16 Y bytes, then one chroma byte a pair: Cb on even rows, Cr on odd ones.
    std::vector<uint8_t> rows(2 * 2880);
    video_pattern::draw_pattern(rows.data(), 1, 1920, 1080, 2880, 2);
    EXPECT_EQ(rows[0], 235);
    EXPECT_EQ(rows[1], 234);
    EXPECT_EQ(rows[16], 127);
    EXPECT_EQ(rows[2880 + 16], 128);

    // A last pair that overhangs an odd-width row is cut at the row's end.
    std::vector<uint8_t> narrow(16, 0xAA);
    video_pattern::draw_pattern(narrow.data(), 0, 3, 2, 6, 1);
    EXPECT_NE(narrow[5], 0xAA);  // Y of pixel 2 (its Cb at 4)
    EXPECT_EQ(narrow[6], 0xAA);  // Cr and Y of a pixel 3 that is not there
    EXPECT_EQ(narrow[7], 0xAA);
}

TEST(VideoPattern, PeriodFollowsTheRateAndOnlyASizeChangeRedraws)
{
    pattern_rig rig;
    test::stdout_capture printed;
    const struct {
        int numerator, denominator;
        uint32_t period_us;
    } rates[] = {{60000, 1001, 16683}, {50000, 1000, 20000}, {24000, 1001, 41708}};
    for (const auto& r : rates) {
        rig.pattern->set_signal(progressive(1920, 1080, r.numerator, r.denominator));
        EXPECT_TRUE(test::eventually([&] { return rig.pattern->frame_period_us() == r.period_us; }))
            << r.numerator << "/" << r.denominator;
    }
    ASSERT_TRUE(rig.pattern->wait_pairs(3));
    rig.pattern->set_signal(progressive(1280, 720, 24000, 1001));
    ASSERT_TRUE(test::eventually([&] {
        const auto pairs = rig.pattern->taken();
        return !pairs.empty() && pairs.back().full->xRes == 1280;
    }));
    rig.pattern.reset();
    EXPECT_EQ(printed.text(),
              "Generating video pattern...\n...done!\nGenerating video pattern...\n...done!\n");
}

TEST(VideoPattern, PicturesSlideOneRowAFrameAndWrap)
{
    pattern_rig rig;
    test::stdout_capture quiet;
    // 1280 x 8: the preview is 640 x 4 (a divider of 2), on every second pair.
    rig.pattern->set_signal(progressive(1280, 8, 1000, 1));
    ASSERT_TRUE(rig.pattern->wait_pairs(20));
    const auto pairs = rig.pattern->taken();
    rig.pattern.reset();
    quiet.text();

    // The full drawing is the first buffer of the raw ring, the preview's the next (1 MiB units).
    const uint32_t full0 = raw_base, preview0 = raw_base + 0x100000;
    EXPECT_EQ(rig.word(full0), test::hex("7F EB 80 EA"));
    EXPECT_EQ(rig.word(preview0), test::hex("7F EB 80 EA"));
    for (size_t k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        const auto& full = *pairs[k].full;
        EXPECT_EQ(full.buffer_address, full0 + 2560 * (k % 8));  // row k of frame n + 1 is row k + 1 of frame n
        EXPECT_EQ(full.field_id, 2);
        EXPECT_EQ(full.stride, 2560);
        EXPECT_EQ(full.yRes, 8);
        EXPECT_EQ(full.rate_numerator, 1000);
        EXPECT_NE(full.timestamp, 0);
        ASSERT_EQ(pairs[k].preview != nullptr, k % 2 == 1);
        if (pairs[k].preview) {
            // One preview row every two frames, so both show the same motion.
            EXPECT_EQ(pairs[k].preview->buffer_address, preview0 + 1280 * (((k + 1) / 2) % 4));
            EXPECT_EQ(pairs[k].preview->xRes, 640);
            EXPECT_EQ(pairs[k].preview->timestamp, full.timestamp);
        }
    }
}

TEST(VideoPattern, FullOnlyMakesNoPreviewButDrawsIt)
{
    pattern_rig rig(true);
    test::stdout_capture quiet;
    rig.pattern->set_signal(progressive(1920, 1080, 60000, 1001));
    ASSERT_TRUE(rig.pattern->wait_pairs(4));
    const auto pairs = rig.pattern->taken();
    rig.pattern.reset();
    quiet.text();
    for (const auto& p : pairs) {
        EXPECT_FALSE(p.preview);
        EXPECT_EQ(p.full->xRes, 1920);
    }
    EXPECT_EQ(pairs[1].full->buffer_address, raw_base + 3840);
    // The full drawing takes 8 MiB of the ring, the preview's (640 x 360) follows it.
    EXPECT_EQ(rig.word(raw_base), test::hex("7F EB 80 EA"));
    EXPECT_EQ(rig.word(raw_base + 0x800000), test::hex("7F EB 80 EA"));
}

TEST(VideoPattern, SignalsItCannotDrawForGiveNoPictures)
{
    const struct {
        const char* name;
        signal_t signal;
        uint32_t raw_size;
    } rows[] = {
        {"no signal", {}, 0x8000000},
        {"zero rate", progressive(1920, 1080, 0, 1001), 0x8000000},
        {"zero rate denominator", progressive(1920, 1080, 60000, 0), 0x8000000},
        {"zero width", progressive(0, 1080, 60000, 1001), 0x8000000},
        {"zero height", progressive(1920, 0, 60000, 1001), 0x8000000},
        {"larger than the raw memory", progressive(1920, 1080, 60000, 1001), 0x400000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        pattern_rig rig(false, r.raw_size);
        test::stdout_capture quiet;
        rig.pattern->set_signal(r.signal);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(rig.pattern->taken().empty());
        // A usable signal that fits brings pictures.
        rig.pattern->set_signal(progressive(64, 16, 1000, 1));
        EXPECT_TRUE(rig.pattern->wait_pairs(3));
        rig.pattern.reset();
    }
}

TEST(VideoPattern, NeedsTheRawVideoRegion)
{
    test::temp_dir dir;
    auto board = test::video_board(dir, 0);
    auto hw = std::make_shared<hardware>();
    try {
        video_pattern pattern(hw, nullptr, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Pattern generator cannot access raw video memory!");
    }
}

} // namespace
