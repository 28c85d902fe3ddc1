// Audio on the simulated head: the rate count, the ring of blocks in the audio area with the
// simulated tone, blocks still held elsewhere, the send queue, and a receiver of the NDI source.
#include "audio_capture.h"
#include "audio_compress.h"
#include "console.h"
#include "namespaced_head.h"
#include "ndi_receiver.h"
#include "network_send.h"

#include "camhead/sim/audio_model.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

using camhead::sim::audio_model;
using block = audio_compress::block;

TEST(AudioFormat, RateCountsNameTheirRates)
{
    const struct {
        uint32_t count;
        int rate;
        bool recognised;
    } rows[] = {
        {480, 48000, true}, {479, 48000, true}, {481, 48000, true}, {441, 44100, true}, {440, 44100, true},
        {960, 96000, true}, {320, 32000, true}, {478, 48000, false}, {500, 48000, false}, {0, 48000, false},
    };
    for (const auto& r : rows) {
        bool recognised = !r.recognised;
        EXPECT_EQ(sample_rate_of_count(r.count, recognised), r.rate) << r.count;
        EXPECT_EQ(recognised, r.recognised) << r.count;
    }
}

// What the send path was handed: each block's description and a copy of its samples.
struct sent_block {
    int32_t channels, samples, rate;
    int64_t timestamp;
    uint32_t offset;
    std::vector<int32_t> data;
    block kept;  // set while the test holds the block
};

class collector {
public:
    // Blocks with index in [hold_from, hold_to) stay held by the collector.
    void take(const block& b)
    {
        std::lock_guard lock(m_lock);
        const size_t n = size_t(b->channels) * size_t(b->samples);
        const bool hold = m_blocks.size() >= hold_from && m_blocks.size() < hold_to;
        m_blocks.push_back({b->channels, b->samples, b->sample_rate, b->timestamp, b->offset,
                            std::vector<int32_t>(b->data, b->data + n), hold ? b : nullptr});
        m_changed.notify_all();
    }
    // The blocks so far, once `done` holds for them (30 s only bound a hang).
    template <class Done>
    std::vector<sent_block> wait_until(Done done)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return done(m_blocks); });
        return m_blocks;
    }
    std::vector<sent_block> wait_for(size_t count)
    {
        return wait_until([count](const std::vector<sent_block>& b) { return b.size() >= count; });
    }
    size_t hold_from = 0, hold_to = 0;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<sent_block> m_blocks;
};

bool is_tone(const int32_t* data, int32_t samples, int rate)
{
    for (int32_t i = 0; i < samples; ++i)
        for (int c = 0; c < 2; ++c)
            if (data[i * 2 + c] != audio_model::tone(c, uint64_t(i), rate))
                return false;
    return true;
}

class AudioCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        board = test::make_board(dir);
        model = board->find_model<audio_model>();
        ASSERT_NE(model, nullptr);
        hw = std::make_shared<hardware>();
        region_t area;
        hw->get_device().get_area(3, area);
        area_offset = area.address;
    }
    void start()
    {
        auto send = std::make_shared<audio_compress>(hw, [this](const block& b) { sent.take(b); });
        capture = std::make_shared<audio_capture>(hw, send);
        send->enable();
    }
    void TearDown() override { capture.reset(); }

    test::temp_dir dir;
    // A block the send queue drops prints '~'. Made before the capture, so it outlives its threads.
    test::debug_capture debug{2};
    std::shared_ptr<camhead::sim::board> board;
    std::shared_ptr<audio_model> model;
    std::shared_ptr<hardware> hw;
    uint32_t area_offset = 0;
    collector sent;
    std::shared_ptr<audio_capture> capture;
};

TEST_F(AudioCapture, BlocksGoRoundTheAudioAreaWithTheToneAndFollowTheRate)
{
    start();
    // One level word per channel, the channel in the top byte.
    EXPECT_EQ(model->level_words(), (std::vector<uint32_t>{0x00000555, 0x01000555}));
    const auto blocks = sent.wait_for(12);
    ASSERT_GE(blocks.size(), 12u);
    // Ten blocks of 6144 bytes fit the 64 KiB area: each block starts further on than the one before
    // (the next place, or a later one when a block was dropped or its place is still being sent on a
    // loaded machine), going round to the area's beginning again.
    size_t wraps = 0, slot_before = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const sent_block& b = blocks[i];
        EXPECT_EQ(b.channels, 2);
        EXPECT_EQ(b.samples, 768);
        EXPECT_EQ(b.rate, 48000);
        EXPECT_GT(b.timestamp, 0);
        ASSERT_GE(b.offset, area_offset) << i;
        ASSERT_EQ((b.offset - area_offset) % 6144, 0u) << i;
        const size_t slot = (b.offset - area_offset) / 6144;
        ASSERT_LT(slot, 10u) << i;
        if (i > 0) {
            EXPECT_NE(slot, slot_before) << i;
            wraps += slot < slot_before;
        }
        slot_before = slot;
        EXPECT_TRUE(is_tone(b.data.data(), b.samples, 48000)) << i;
    }
    EXPECT_GE(wraps, 1u) << "twelve blocks go round a ring of ten places";

    model->set_rate_count(441);
    audio_capture::format_t f;
    f.samples = 12345;
    capture->get_format(f);
    EXPECT_TRUE(f.recognised);
    EXPECT_EQ(f.sample_rate, 44100);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.samples, 12345);  // left as it was
    // Blocks made before the change keep 48000: at most the two the capture holds (the one being
    // filled and the next) and the three the send queue keeps. Every block after carries 44100.
    const size_t changed_at = sent.wait_for(0).size();
    const auto first_new = [](const std::vector<sent_block>& b) {
        return std::find_if(b.begin(), b.end(), [](const sent_block& x) { return x.rate == 44100; });
    };
    const auto later = sent.wait_until([&](const std::vector<sent_block>& b) {
        const auto f = first_new(b);
        return f != b.end() && b.end() - f >= 3;
    });
    const auto first = first_new(later);
    ASSERT_NE(first, later.end()) << "no block at the new rate";
    const size_t old_blocks = size_t(first - later.begin());
    EXPECT_LE(old_blocks - std::min(changed_at, old_blocks), 5u);
    for (auto b = first; b != later.end(); ++b) {
        EXPECT_EQ(b->rate, 44100) << b - later.begin();
        EXPECT_EQ(b->samples, 768);
    }

    model->set_rate_count(500);
    capture->get_format(f);
    EXPECT_FALSE(f.recognised);
    EXPECT_EQ(f.sample_rate, 48000);
}

TEST_F(AudioCapture, MemoryOfABlockStillHeldIsNotGivenToTheFpgaAgain)
{
    sent.hold_from = 1;
    sent.hold_to = 4;  // blocks 1, 2 and 3 stay held
    start();
    const auto blocks = sent.wait_for(16);
    ASSERT_GE(blocks.size(), 16u);
    for (size_t i = 4; i < blocks.size(); ++i)
        for (size_t h = 1; h < 4; ++h)
            EXPECT_NE(blocks[i].offset, blocks[h].offset) << i;
    for (size_t h = 1; h < 4; ++h)
        EXPECT_TRUE(is_tone(blocks[h].kept->data, 768, 48000)) << h;
}

TEST_F(AudioCapture, ConsoleReportsTheInputFormat)
{
    start();
    const auto ask = [&](std::string input) {
        std::FILE* in = fmemopen(input.data(), input.size(), "r");
        test::captured out;
        console_targets targets;
        targets.audio = capture;
        console_loop(console_io{in, out.file, {}}, targets);
        std::fclose(in);
        return out.text();
    };
    EXPECT_EQ(ask("audio_in\naudio_out\n"), "audio_in 48000Hz Stereo\n\naudio_out on\n\n");
    model->set_rate_count(960);
    EXPECT_EQ(ask("audio_in\n"), "audio_in 96000Hz Stereo\n\n");
    model->set_rate_count(100);
    EXPECT_EQ(ask("audio_in\naudio_out\naudio_out on\n"),
              "audio_in 48000Hz Stereo\n\naudio_out off\n\naudio_out on\n\n");
}

TEST(AudioCompress, KeepsTheThreeNewestWhileSendingStallsAndTakesNothingBeforeEnabled)
{
    test::debug_capture debug(2);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int64_t> sent;
    bool stalled = true;
    {
        audio_compress path(nullptr, [&](const block& b) {
            std::unique_lock l(lock);
            sent.push_back(b->timestamp);
            changed.notify_all();
            changed.wait(l, [&] { return !stalled; });
        });
        const auto make = [](int64_t n) { return std::make_shared<audio_capture::frame_t>(audio_capture::frame_t{2, 4, 48000, n}); };
        path.push(make(0));  // not enabled yet: dropped
        path.enable();
        path.push(make(1));
        {
            std::unique_lock l(lock);
            ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(5), [&] { return !sent.empty(); }));
        }
        for (int64_t n = 2; n <= 6; ++n)
            path.push(make(n));
        {
            std::lock_guard l(lock);
            stalled = false;
        }
        changed.notify_all();
        std::unique_lock l(lock);
        ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(5), [&] { return sent.size() >= 4; }));
    }
    EXPECT_EQ(sent, (std::vector<int64_t>{1, 4, 5, 6}));
    EXPECT_EQ(debug.debug.text(), "~~");
}

TEST(AudioToNdi, ReceiverGetsBlocksOfTheToneAtTheirSizeAndRate)
{
    test::namespaced_head head;
    VOR_NEED_NAMESPACES(head.ok());
    auto hw = head.hw;
    ASSERT_TRUE(head.in_camera([&] {
        auto sender = std::make_shared<network_send>(nullptr, "<ndi_capabilities ntk_ptz=\"true\"/>", "PTZ");
        auto send = std::make_shared<audio_compress>(hw, sender);
        auto capture = std::make_shared<audio_capture>(hw, send);
        send->enable();
        send.reset();

        test::ptz_receiver receiver;
        ASSERT_NE(receiver.get(), nullptr) << "the source PTZ was not found";
        // The runtime carries floats scaled by the reference level (20 dB: full scale is 10).
        const double scale = 10.0 / 2147483648.0;
        for (int n = 0; n < 3; ++n) {
            NDIlib_video_frame_v2_t v{};
            NDIlib_audio_frame_v2_t a{};
            NDIlib_metadata_frame_t m{};
            ASSERT_EQ(test::capture(receiver.get(), NDIlib_frame_type_audio, v, a, m), NDIlib_frame_type_audio);
            EXPECT_EQ(a.no_channels, 2);
            EXPECT_EQ(a.no_samples, 768);
            EXPECT_EQ(a.sample_rate, 48000);
            int wrong = 0;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < a.no_samples; ++i) {
                    const float got = a.p_data[c * (a.channel_stride_in_bytes / 4) + i];
                    wrong += std::fabs(got - audio_model::tone(c, uint64_t(i), 48000) * scale) > 1e-5;
                }
            EXPECT_EQ(wrong, 0) << "block " << n;
            NDIlib_recv_free_audio_v2(receiver.get(), &a);
        }
        capture.reset();
    }));
}

} // namespace
