// The video compressor: its queues, the encoder-core driver and the pipeline of its four threads,
// over fake encoder cores on a simulated board.
#include "fake_fpga.h"
#include "hardware.h"
#include "video_compress.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace {

using namespace std::chrono_literals;
using frame_ptr = std::shared_ptr<video_compress::frame_t>;

TEST(FrameQueue, KeepsThreeDropsTheOldestAndLetsStopMarkersThroughWhenClosed)
{
    test::debug_capture capture(2);
    frame_queue<int> q('!', false);
    EXPECT_FALSE(q.push(std::make_shared<int>(0), 'b'));  // closed: refused, not a drop
    q.open();
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(q.push(std::make_shared<int>(i), 'b'));
    EXPECT_EQ(q.dropped(), 2u);
    EXPECT_EQ(capture.debug.text(), "!!");
    EXPECT_EQ(*q.pop(), 3);
    EXPECT_EQ(*q.pop(), 4);
    EXPECT_EQ(*q.pop(), 5);

    frame_queue<int> closed('@', false);
    closed.push_stop('x');
    EXPECT_EQ(closed.pop(), nullptr);
}

// A compressor over fake cores; the frames the send threads hand on are collected.
struct compressor_rig {
    explicit compressor_rig(int cores = 4)
        : board(test::video_board(dir)), encoder(board, cores), hw(std::make_shared<hardware>())
    {
    }

    std::unique_ptr<video_compress> make(video_compress::send_function send = {})
    {
        if (!send)
            send = [this](const frame_ptr& f, int stream) { record(f, stream); };
        return std::make_unique<video_compress>(hw, nullptr, std::move(send));
    }

    void record(const frame_ptr& f, int stream)
    {
        std::lock_guard lock(m);
        sent.push_back({f, stream});
        arrived.notify_all();
    }

    bool wait_sent(size_t n, std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock lock(m);
        return arrived.wait_for(lock, limit, [&] { return sent.size() >= n; });
    }

    test::temp_dir dir;
    std::shared_ptr<camhead::sim::board> board;
    test::fake_encoder encoder;
    std::shared_ptr<hardware> hw;
    std::mutex m;
    std::condition_variable arrived;
    std::vector<std::pair<frame_ptr, int>> sent;
};

template <class Check>
bool eventually(Check check, std::chrono::milliseconds limit = 30s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::shared_ptr<video_capture::frame_t> picture(int stream, int x, int y, uint32_t buffer = 0x38000000, int field = 2)
{
    auto p = std::make_shared<video_capture::frame_t>();
    p->stream_index = stream;
    p->xRes = x;
    p->yRes = y;
    p->stride = 2 * x;
    p->rate_numerator = 60000;
    p->rate_denominator = 1001;
    p->timestamp = 1000 + stream;
    p->field_id = field;
    p->buffer_address = buffer;
    return p;
}

std::shared_ptr<video_capture::frame_pair_t> pair_of(std::shared_ptr<video_capture::frame_t> full,
                                                     std::shared_ptr<video_capture::frame_t> preview = nullptr)
{
    return std::make_shared<video_capture::frame_pair_t>(video_capture::frame_pair_t{std::move(full), std::move(preview)});
}

TEST(VideoCompressFrame, CodedWidthAndFourcc)
{
    const struct {
        int stream, format, width;
        int coded, cut;
        const char* fourcc;
    } rows[] = {
        {0, 0, 1920, 1920, 0, "SHQ2"}, {0, 0, 1280, 1280, 0, "SHQ2"}, {1, 0, 720, 720, 1, "shq2"},
        {0, 0, 1000, 992, 1, "SHQ2"},  {0, 1, 1000, 960, 0, "SHQ0"},  {1, 1, 640, 640, 0, "shq0"},
    };
    for (const auto& r : rows) {
        auto p = picture(r.stream, r.width, 360);
        p->format = r.format;
        const auto f = video_compress::make_frame(*p);
        EXPECT_EQ(f->xRes, r.coded) << r.width;
        EXPECT_EQ(f->width_cut, r.cut) << r.width;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f->fourcc), 4), r.fourcc) << r.width;
        EXPECT_EQ(f->format, r.format);
        EXPECT_EQ(f->output_offset, -1);
    }
}

TEST(EncoderCores, BudgetsAreaAndJobWords)
{
    for (int cores : {1, 2, 4}) {
        compressor_rig rig(cores);
        auto vc = rig.make();
        ASSERT_EQ(vc->core_count(), cores);
        auto p = picture(0, 640, 360, 0x38100000);
        auto f = video_compress::make_frame(*p);
        ASSERT_TRUE(vc->allocate_output(*f));
        EXPECT_EQ(f->output_offset, 0);
        EXPECT_EQ(f->core_budget, (4 / cores) * 123328) << cores;
        vc->select_quantiser(*f, 90);
        vc->program_cores(*f, p->buffer_address);
        const int per = 4 / cores;
        for (int k = 0; k < cores; ++k) {
            const uint32_t first = uint32_t(k * per), last = first + uint32_t(per) - 1;
            EXPECT_EQ(rig.encoder.word(k, 3), uint32_t(f->table_slot) | first << 8 | last << 12) << k;
            EXPECT_EQ(rig.encoder.word(k, 4), 0x38100000u);
            EXPECT_EQ(rig.encoder.word(k, 5), 0x30000000u + uint32_t(k * f->core_budget));
            EXPECT_EQ(rig.encoder.word(k, 6), 640u);
            EXPECT_EQ(rig.encoder.word(k, 7), 360u);
            EXPECT_EQ(rig.encoder.word(k, 8), 1280u);
        }
        // 4 x 123328 bytes take 495616 of the output area; the next frame follows, and a frame that
        // would pass the end of the area starts again at its beginning.
        auto g = video_compress::make_frame(*p);
        ASSERT_TRUE(vc->allocate_output(*g));
        EXPECT_EQ(g->output_offset, 495616);
        for (int i = 0; i < 7; ++i)
            ASSERT_TRUE(vc->allocate_output(*g));
        EXPECT_EQ(g->output_offset, 0);  // 9 x 495616 > 0x3f0000
        // A 4:2:0 picture with the width cut sets bits 16 and 17.
        auto h = video_compress::make_frame(*p);
        h->format = 1;
        h->width_cut = 1;
        ASSERT_TRUE(vc->allocate_output(*h));
        vc->program_cores(*h, 0);
        EXPECT_EQ(rig.encoder.word(0, 3) & 0x30000u, 0x30000u);
    }
    // A picture whose output cannot fit the whole area is refused.
    compressor_rig rig;
    auto vc = rig.make();
    auto big = video_compress::make_frame(*picture(0, 1920, 1080));
    EXPECT_FALSE(vc->allocate_output(*big));
}

TEST(EncoderCores, QuantiserTablesLoadedOnceWhileAmongTheFiveLastLoaded)
{
    compressor_rig rig(2);
    std::atomic<int> loads{0};  // table entries written, per core
    rig.board->uio("ndi_regs")->regs.on_write(2, 1, [&](uint32_t, uint32_t) { ++loads; });
    auto vc = rig.make();
    video_compress::frame_t f;
    auto tables_for = [&](std::initializer_list<int> qualities) {
        loads = 0;
        for (int q : qualities)
            vc->select_quantiser(f, q);
        return loads / 64;
    };
    EXPECT_EQ(tables_for({50, 50, 50}), 1);
    EXPECT_EQ(f.quality, 50);
    EXPECT_EQ(f.table_slot, 0);
    EXPECT_EQ(tables_for({60, 70, 80, 90, 50, 60, 70, 80, 90}), 4);  // 50 is still among the five
    EXPECT_EQ(tables_for({1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}), 12);  // six in rotation: always loaded
    // Entry 0x8000 of slot s on core 0: bit 31, slot << 26, index << 20.
    video_compress::frame_t g;
    uint32_t last_port = 0;
    rig.board->uio("ndi_regs")->regs.on_write(2, 1, [&](uint32_t, uint32_t v) {
        if (((v >> 20) & 63) == 0)
            last_port = v;
    });
    vc->select_quantiser(g, 99);
    EXPECT_EQ(last_port, 0x80000000u | uint32_t(g.table_slot) << 26 | 0x8000u);
}

// A frame is packed only while the output area has not been handed out again over its slices.
TEST(EncoderCores, AFrameIsNotPackedOnceItsOutputWasReused)
{
    compressor_rig rig;
    auto vc = rig.make();
    auto p = picture(0, 640, 360);
    auto first = video_compress::make_frame(*p);
    ASSERT_TRUE(vc->allocate_output(*first));
    auto later = video_compress::make_frame(*p);
    for (int i = 0; i < 7; ++i)  // eight frames of 495616 bytes fill the area but the last 162816
        ASSERT_TRUE(vc->allocate_output(*later));
    EXPECT_TRUE(vc->pack_frame(*first));
    ASSERT_TRUE(vc->allocate_output(*later));  // the ninth starts again at the beginning
    EXPECT_EQ(later->output_offset, 0);
    EXPECT_FALSE(vc->pack_frame(*first));
    EXPECT_TRUE(vc->pack_frame(*later));
}

// Slices laid out by hand in the output area: their ends, the length fields written back, the
// budget each slice must fit, and the packed frame.
TEST(EncoderCores, SlicesTrimmedAgainstTheirBudgetAndPacked)
{
    compressor_rig rig(1);
    auto vc = rig.make();
    auto f = video_compress::make_frame(*picture(0, 64, 32));
    ASSERT_TRUE(vc->allocate_output(*f));
    f->quality = 77;
    const size_t budget = size_t(f->core_budget);  // (80 * 48 / 2) * 4 = 7680
    ASSERT_EQ(budget, 7680u);
    uint8_t* out = rig.hw->reserved_ptr(uint32_t(f->output_offset));
    auto regs = rig.board->uio("ndi_regs");

    struct slice {
        std::vector<uint8_t> bytes;  // from the length field on
        uint32_t raw;
        int trimmed;
    };
    auto lay_out = [&](const std::vector<slice>& slices) {
        std::memset(out, 0xEE, 4 * budget);
        size_t at = 0;
        for (size_t s = 0; s < slices.size(); ++s) {
            if (!slices[s].bytes.empty())
                std::memcpy(out + at, slices[s].bytes.data(), slices[s].bytes.size());
            regs->regs.poke(11 + uint32_t(s), slices[s].raw);
            at += slices[s].raw;
        }
    };
    const std::vector<slice> slices = {
        {{9, 0, 0, 1, 2, 3, 4, 5, 6}, 9, 9},                 // last byte non-zero: kept
        {{10, 0, 0, 0x11, 0x7F, 0, 0, 0, 0, 0}, 10, 5},      // ... 7F 00 00: ends at 7F
        {{8, 0, 0, 0x22, 0x80, 0, 0, 0}, 8, 6},             // ... 80 00 00: one zero kept
        {{}, 0, 0},                                         // empty
    };
    lay_out(slices);
    EXPECT_EQ(vc->collect_slices(*f), 0);
    EXPECT_EQ(f->packed_size, 4 + 9 + 5 + 6 + 0 + 4);
    EXPECT_EQ(out[9], 5);    // the second slice's length field now says 5
    EXPECT_EQ(out[19], 6);   // the third's 6
    EXPECT_EQ(out[27], 0xEE);  // nothing written for the empty slice
    ASSERT_TRUE(vc->pack_frame(*f));
    const std::vector<uint8_t> expected = {77, 4, 0, 0, 9, 0, 0, 1, 2, 3, 4, 5, 6, 5, 0, 0, 0x11, 0x7F,
                                           6, 0, 0, 0x22, 0x80, 0, 0, 0, 0, 0};
    ASSERT_EQ(f->packed_size, int(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(f->packed_data.get(), f->packed_data.get() + f->packed_size), expected);

    // A slice longer than what is left of the core's budget counts as an overflow and is not read;
    // what it claims of the budget is not touched.
    const std::vector<slice> too_long = {
        {{9, 0, 0, 1, 2, 3, 4, 5, 6}, uint32_t(budget - 4), 0},
        {{8, 0, 0, 1, 0, 0, 0, 0}, 8, 0},
        {{}, 0xFFFFFFFF, 0},
        {{}, 0, 0},
    };
    lay_out(too_long);
    out[budget - 1] = 0;
    EXPECT_EQ(vc->collect_slices(*f), 2);
    EXPECT_EQ(f->slice_sizes[1], 0);
    EXPECT_EQ(f->slice_sizes[2], 0);
    EXPECT_EQ(out[budget - 4], 8);  // the second slice's length field was left alone
}

TEST(VideoCompress, PairsBecomeFramesOnTheirStreamsInOrder)
{
    compressor_rig rig;
    auto vc = rig.make();
    vc->enable();
    vc->queue_input(pair_of(picture(0, 1280, 720), picture(1, 640, 360, 0x38400000)));
    ASSERT_TRUE(rig.wait_sent(2));
    // The preview input off: the full picture's code goes out on the preview stream too.
    vc->queue_input(pair_of(picture(0, 720, 480), picture(1, 720, 480, video_capture::no_buffer)));
    ASSERT_TRUE(rig.wait_sent(4));
    vc->queue_input(pair_of(picture(0, 1280, 720)));
    ASSERT_TRUE(rig.wait_sent(5));
    vc.reset();

    // One slice per core: length field, payload of five bytes, zero padding.
    const size_t packed = 4 + 4 * 8 + 4;
    const struct {
        int stream, width;
        const char* fourcc;
    } expected[] = {{0, 1280, "SHQ2"}, {1, 640, "shq2"}, {0, 720, "SHQ2"}, {1, 720, "shq2"}, {0, 1280, "SHQ2"}};
    ASSERT_EQ(rig.sent.size(), 5u);
    // The two send threads run apart: the order holds within each stream.
    std::stable_sort(rig.sent.begin(), rig.sent.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    const int order[] = {0, 2, 4, 1, 3};
    for (size_t j = 0; j < 5; ++j) {
        const size_t i = size_t(order[j]);
        const auto& [f, stream] = rig.sent[j];
        EXPECT_EQ(stream, expected[i].stream) << i;
        EXPECT_EQ(f->xRes, expected[i].width) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f->fourcc), 4), expected[i].fourcc) << i;
        ASSERT_EQ(f->packed_size, int(packed)) << i;
        const uint8_t* d = f->packed_data.get();
        EXPECT_EQ(d[0], 99) << i;  // no sender to ask: the starting q factor
        EXPECT_EQ(d[4], 8);
        EXPECT_EQ(d[7], 1);
        EXPECT_EQ(d[4 + 3 * 8 + 3], 4);
    }
    EXPECT_EQ(rig.encoder.jobs, 4);  // the preview copy is not coded again
}

TEST(VideoCompress, AFrameThatOverflowsIsDroppedWithItsPreviewCopy)
{
    compressor_rig rig;
    auto vc = rig.make();
    vc->enable();
    rig.encoder.raw = 200000;  // beyond a 720x480 picture's budget
    vc->queue_input(pair_of(picture(0, 720, 480), picture(1, 720, 480, video_capture::no_buffer)));
    ASSERT_TRUE(eventually([&] { return rig.encoder.jobs == 1; }));
    rig.encoder.raw = 16;
    vc->queue_input(pair_of(picture(0, 720, 480)));
    ASSERT_TRUE(rig.wait_sent(1));
    vc.reset();
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.sent[0].second, 0);
}

// A send thread that stalls loses frames at its own queue only; once it goes on, shut-down with
// every queue full ends all four threads.
TEST(VideoCompress, AStalledSenderDropsAtItsQueueAndShutDownEndsEveryThread)
{
    test::debug_capture capture(2);
    compressor_rig rig;
    // The full stream's sender waits at the gate until it opens (at the latest when the test ends).
    struct gate_t {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        bool holding = false;  // the sender has taken a frame and waits here
        void let_through()
        {
            std::lock_guard hold(lock);
            open = true;
            changed.notify_all();
        }
        void pass()
        {
            std::unique_lock hold(lock);
            holding = true;
            changed.notify_all();
            changed.wait(hold, [&] { return open; });
        }
        bool wait_holding()
        {
            std::unique_lock hold(lock);
            return changed.wait_for(hold, 30s, [&] { return holding; });
        }
    } gate;
    auto vc = rig.make([&](const frame_ptr& f, int stream) {
        if (stream == 0)
            gate.pass();
        rig.record(f, stream);
    });
    struct opener {
        gate_t& g;
        ~opener() { g.let_through(); }
    } open_at_end{gate};
    vc->enable();
    const int pairs = 12;
    for (int i = 0; i < pairs; ++i) {
        vc->queue_input(pair_of(picture(0, 640, 360), picture(1, 320, 180, 0x38400000)));
        ASSERT_TRUE(rig.wait_sent(size_t(i) + 1)) << i;  // its preview frame: the packer is through it
        // The sender may not have run yet: only once it holds the first frame do the
        // queue's drops follow from the count of frames queued.
        if (i == 0) {
            ASSERT_TRUE(gate.wait_holding());
        }
    }
    // One full frame is held by the stalled thread, three wait; the rest were dropped.
    ASSERT_TRUE(eventually([&] { return vc->drops().full_send == pairs - 4; }));
    const auto d = vc->drops();
    EXPECT_EQ(d.input, 0u);
    EXPECT_EQ(d.copy, 0u);
    EXPECT_EQ(d.preview_send, 0u);
    EXPECT_EQ(capture.debug.text(), std::string(pairs - 4, '#'));

    // Pictures queued for the coder, for the packer and for both senders when shut-down starts.
    rig.encoder.mode = test::fake_encoder::stall;
    for (int i = 0; i < 5; ++i)
        vc->queue_input(pair_of(picture(0, 640, 360), picture(1, 320, 180, 0x38400000)));
    gate.let_through();
    vc.reset();  // returns only once all four threads have ended
}

// Cores that finish without an interrupt still deliver their picture; cores that never finish
// cost only that picture.
TEST(VideoCompress, ALostEncoderInterruptHoldsNothingUp)
{
    compressor_rig rig;
    auto vc = rig.make();
    vc->enable();
    rig.encoder.mode = test::fake_encoder::no_interrupt;
    vc->queue_input(pair_of(picture(0, 640, 360)));
    ASSERT_TRUE(rig.wait_sent(1));
    rig.encoder.mode = test::fake_encoder::stall;
    vc->queue_input(pair_of(picture(0, 640, 360)));
    ASSERT_TRUE(eventually([&] { return vc->drops().encoder_lost == 1; }));
    rig.encoder.mode = test::fake_encoder::finish;
    vc->queue_input(pair_of(picture(0, 480, 360)));
    ASSERT_TRUE(rig.wait_sent(2));
    EXPECT_EQ(rig.sent[1].first->xRes, 480);
    EXPECT_EQ(vc->drops().encoder_lost, 1u);
}

} // namespace
