// Video capture and the signal tracker over a fake video input on a simulated board.
#include "fake_fpga.h"
#include "hardware.h"
#include "track.h"
#include "video_capture.h"

#include <condition_variable>
#include <functional>
#include <set>
#include <vector>

namespace {

using namespace std::chrono_literals;
using signal_t = video_capture::signal_t;

// A capture whose pairs are collected instead of compressed.
class collecting_capture : public video_capture {
public:
    using video_capture::video_capture;
    ~collecting_capture() override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Tells whether a capture into this address has completed; a pair handed on before is counted.
    std::function<bool(uint32_t)> finished;
    std::atomic<int> unfinished{0};

    bool wait_pairs(size_t n)
    {
        std::unique_lock lock(m_lock);
        return m_arrived.wait_for(lock, 30s, [&] { return pairs.size() >= n; });
    }
    std::vector<frame_pair_t> taken()
    {
        std::lock_guard lock(m_lock);
        return pairs;
    }

private:
    void deliver(std::shared_ptr<frame_pair_t> pair) override
    {
        if (finished && !finished(pair->full->buffer_address))
            ++unfinished;
        std::lock_guard lock(m_lock);
        pairs.push_back(*pair);
        m_arrived.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<frame_pair_t> pairs;
};

struct capture_rig {
    explicit capture_rig(uint32_t raw_size = 0x8000000) : board(test::video_board(dir, raw_size)) {}
    test::temp_dir dir;
    std::shared_ptr<camhead::sim::board> board;
    std::shared_ptr<hardware> hw = std::make_shared<hardware>();
};

TEST(VideoCaptureFormat, PreviewSizeModeAndSwitch)
{
    capture_rig rig;
    const struct {
        int format, x, y, stride;
        bool full_only;
        int px, py, pstride;
        bool preview_on;
        int full_mode, preview_mode;
    } rows[] = {
        {0, 1920, 1080, 3840, false, 640, 360, 1280, true, 1, 1},
        {0, 1280, 720, 2560, false, 640, 360, 1280, true, 1, 0},
        {0, 1281, 720, 2562, false, 640, 360, 1281, true, 1, 0},
        {0, 1282, 720, 2564, false, 427, 240, 854, true, 1, 1},
        {0, 1920, 540, 3840, false, 640, 180, 1280, true, 1, 1},
        {0, 720, 480, 1440, false, 720, 480, 1440, false, 1, 0},
        {1, 2560, 1440, 3840, false, 640, 360, 960, true, 4, 0},
        {1, 2564, 1440, 3846, false, 427, 240, 641, true, 4, 1},
        {0, 1920, 1080, 3840, true, 640, 360, 1280, false, 1, 1},
    };
    for (const auto& r : rows) {
        video_capture capture(rig.hw, nullptr, &r.full_only);
        capture.set_format(r.format, r.x, r.y, r.stride, 60000, 1001);
        const auto f = capture.current_format();
        EXPECT_EQ(f.preview_xRes, r.px) << r.x;
        EXPECT_EQ(f.preview_yRes, r.py) << r.x;
        EXPECT_EQ(f.preview_stride, r.pstride) << r.x;
        EXPECT_EQ(f.preview_on, r.preview_on) << r.x;
        EXPECT_EQ(f.full_mode, r.full_mode) << r.x;
        EXPECT_EQ(f.preview_mode, r.preview_mode) << r.x;
    }
}

TEST(VideoCaptureRing, RoundsToMegabytesWrapsAndRefusesWhatCannotFit)
{
    capture_rig rig(0x800000);  // 8 MiB at 0x38000000
    video_capture capture(rig.hw, nullptr, nullptr);
    EXPECT_EQ(capture.allocate(1920 * 1080 * 2), 0x38000000u);  // 4 MiB
    EXPECT_EQ(capture.allocate(1), 0x38400000u);                // 1 MiB
    EXPECT_EQ(capture.allocate(0x300000), 0x38500000u);         // ends exactly at the region's end
    EXPECT_EQ(capture.allocate(0x100000), 0x38000000u);         // wraps
    EXPECT_EQ(capture.allocate(0x800001), video_capture::no_buffer);
    EXPECT_EQ(capture.allocate(uint64_t{1} << 40), video_capture::no_buffer);
    EXPECT_EQ(capture.allocate(0x800000), 0x38000000u);
}

// Pairs for each kind of signal: previews every second capture for progressive input, every field
// for interlaced input, none with "-F"; with the preview input off they carry no buffer and the
// preview block is never started.
TEST(VideoCapture, PairsFollowTheCaptureInterrupts)
{
    const struct {
        const char* name;
        signal_t signal;
        bool full_only;
        int previews_in_six;  // of the first six pairs
        bool preview_started;
    } rows[] = {
        {"1080p", {true, 0, 1920, 1080, false, 60000, 1001}, false, 3, true},
        {"1080i", {true, 0, 1920, 540, true, 30000, 1001}, false, 6, true},
        {"-F", {true, 0, 1920, 1080, false, 60000, 1001}, true, 0, false},
        {"480p", {true, 0, 720, 480, false, 60000, 1001}, false, 3, false},
    };
    for (const auto& r : rows) {
        capture_rig rig;
        test::fake_video_input input(rig.board, 10ms);
        {
            collecting_capture capture(rig.hw, nullptr, &r.full_only);
            capture.start();
            capture.set_signal(r.signal);
            capture.enable();
            ASSERT_TRUE(capture.wait_pairs(6)) << r.name;
            const auto pairs = capture.taken();
            int previews = 0;
            std::set<uint32_t> buffers;
            for (size_t i = 0; i < 6; ++i) {
                const auto& p = pairs[i];
                EXPECT_EQ(p.full->xRes, r.signal.xRes) << r.name;
                EXPECT_NE(p.full->timestamp, 0) << r.name;
                buffers.insert(p.full->buffer_address);
                if (!p.preview)
                    continue;
                ++previews;
                EXPECT_EQ(p.preview->timestamp, p.full->timestamp) << r.name;
                EXPECT_EQ(p.preview->field_id, p.full->field_id) << r.name;
                EXPECT_EQ(p.preview->buffer_address == video_capture::no_buffer, !r.preview_started) << r.name;
                // The first two pairs are made back to back, before any field has passed.
                if (r.signal.interlaced && i > 1) {
                    EXPECT_NE(p.full->field_id, pairs[i - 1].full->field_id) << r.name << i;
                }
                if (!r.signal.interlaced) {
                    EXPECT_EQ(p.full->field_id, 2) << r.name;
                }
            }
            EXPECT_EQ(previews, r.previews_in_six) << r.name;
            EXPECT_EQ(buffers.size(), 6u) << r.name;  // each capture into a buffer of its own
            // Each pair handed on is the one whose capture completed.
            const auto completed = input.state(512).completed;
            ASSERT_GE(completed.size(), 6u);
            for (size_t i = 0; i < 6; ++i)
                EXPECT_EQ(pairs[i].full->buffer_address, completed[i]) << r.name << i;
        }
        EXPECT_EQ(input.state(528).starts > 0, r.preview_started) << r.name;
        EXPECT_EQ(rig.board->uio("ndi_regs")->regs.peek(512), 0u) << r.name;  // cleared at stop
    }
}

// An interrupt with no finished capture behind it (one left pending from a capture that ended
// before the inputs were restarted) hands nothing on.
TEST(VideoCapture, AStrayInterruptHandsOnNoUnfinishedPicture)
{
    capture_rig rig;
    test::fake_video_input input(rig.board, 40ms);
    {
        collecting_capture capture(rig.hw, nullptr, nullptr);
        capture.finished = [&](uint32_t address) { return input.completed(address); };
        capture.start();
        capture.set_signal({true, 0, 1280, 720, false, 60000, 1001});
        capture.enable();
        ASSERT_TRUE(capture.wait_pairs(1));
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(10ms);
            input.stray();
        }
        ASSERT_TRUE(capture.wait_pairs(4));
        EXPECT_EQ(capture.unfinished, 0);
    }
}

// Captures the inputs lose are started again once the inputs stay idle.
TEST(VideoCapture, LostCapturesAreStartedAgain)
{
    capture_rig rig;
    test::fake_video_input input(rig.board, 5ms);
    input.deaf = true;
    {
        collecting_capture capture(rig.hw, nullptr, nullptr);
        capture.start();
        capture.set_signal({true, 0, 1280, 720, false, 60000, 1001});
        capture.enable();
        // Each start the inputs lose is followed by another once they read idle.
        EXPECT_TRUE(test::eventually([&] { return input.state(512).lost_starts >= 3; }, 30000ms));
        input.deaf = false;
        ASSERT_TRUE(capture.wait_pairs(3));
    }
}

TEST(VideoCapture, APictureLargerThanTheRawRegionIsNeverCaptured)
{
    test::debug_capture debug(2);
    capture_rig rig(0x200000);
    test::fake_video_input input(rig.board);
    {
        collecting_capture capture(rig.hw, nullptr, nullptr);
        capture.start();
        capture.set_signal({true, 0, 1920, 1080, false, 60000, 1001});
        debug_flush = true;  // restored with the rest of the debug settings
        capture.enable();
        EXPECT_TRUE(test::eventually([&] { return !debug.debug.written().empty(); }, 30000ms));
        EXPECT_TRUE(capture.taken().empty());
    }
    EXPECT_EQ(input.state(512).starts, 0);
    EXPECT_EQ(debug.debug.text(), "video_capture: 1920x1080 pictures do not fit the raw video memory\n");
}

TEST(TrackDecode, SizesScansAndRates)
{
    const struct {
        uint32_t reg;
        const char* line;
        bool interlaced;
        int numerator, denominator;
    } rows[] = {
        {16672u << 16 | 0x80, "Signal : 1920x1080p60 1\n", false, 60000, 1000},
        {16683u << 16 | 0x40, "Signal : 1920x540p59 1\n", true, 60000, 1001},
        {16600u << 16 | 0x80, "Signal : 1920x1080p59 1\n", false, 60000, 1001},
        {20000u << 16 | 0x20, "Signal : 1280x720p50 1\n", false, 50000, 1000},
        {33333u << 16 | 0xE0, "Signal : 1920x1080p30 1\n", false, 30000, 1000},
        {33366u << 16 | 0x20, "Signal : 1280x720p29 1\n", false, 30000, 1001},
        {40000u << 16 | 0x20, "Signal : 1280x720p25 1\n", false, 25000, 1000},
        {41666u << 16 | 0x80, "Signal : 1920x1080p24 1\n", false, 24000, 1000},
        {41708u << 16 | 0x80, "Signal : 1920x1080p23 1\n", false, 24000, 1001},
        {50000u << 16 | 0x1F, "Signal : 0x0p60 0\n", false, 60000, 1000},
    };
    for (const auto& r : rows) {
        const signal_t s = decode_tracking(r.reg);
        test::captured out;
        print_signal(out.file, s);
        EXPECT_EQ(out.text(), r.line);
        EXPECT_EQ(s.interlaced, r.interlaced) << r.line;
        EXPECT_EQ(s.rate_numerator, r.numerator) << r.line;
        EXPECT_EQ(s.rate_denominator, r.denominator) << r.line;
        EXPECT_EQ(s.format, 0);
    }
}

// The tracker reports at start and on each interrupt, into the capture, and asks the audio side
// for its rate on every wake-up.
TEST(Track, ReportsTheSignalToTheCaptureOnItsInterrupt)
{
    capture_rig rig;
    auto regs = rig.board->uio("ndi_regs");
    std::atomic<uint32_t> measured{16683u << 16 | 0x80};  // read back apart from what is written
    regs->regs.on_read(560, 1, [&](uint32_t, uint32_t) { return measured.load(); });
    auto capture = std::make_shared<video_capture>(rig.hw, nullptr, nullptr);
    std::atomic<int> audio_asks{0};
    test::captured out;
    {
        track tracker(rig.hw, capture, [&] { return ++audio_asks, 48000; }, out.file);
        const auto signal_is = [&](int width) {
            for (int i = 0; i < 500; ++i) {
                signal_t s;
                capture->get_signal(s);
                if (s.valid && s.xRes == width)
                    return true;
                std::this_thread::sleep_for(2ms);
            }
            return false;
        };
        ASSERT_TRUE(signal_is(1920));
        EXPECT_EQ(regs->regs.peek(560), 3u);
        measured = 20000u << 16 | 0x20;
        rig.board->uio("vid_track")->irq.raise();
        ASSERT_TRUE(signal_is(1280));
        EXPECT_EQ(regs->regs.peek(560), 7u);
        int w = 0, h = 0, rate = 0, audio = 0;
        bool interlaced = true;
        tracker.video_format(w, h, interlaced, rate);
        tracker.audio_rate(audio);
        EXPECT_EQ(w, 1280);
        EXPECT_EQ(h, 720);
        EXPECT_FALSE(interlaced);
        EXPECT_EQ(rate, 50);
        EXPECT_EQ(audio, 48000);
    }
    EXPECT_EQ(regs->regs.peek(560), 0u);
    EXPECT_EQ(out.text(), "Signal : 1920x1080p59 1\nSignal : 1280x720p50 1\n");
    EXPECT_GT(audio_asks, 1);
}

} // namespace
