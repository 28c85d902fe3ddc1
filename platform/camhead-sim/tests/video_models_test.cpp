// The simulated camera's picture, signal tracker, video inputs and encoder cores, driven through the
// platform interfaces the way the server drives the FPGA: registers, memory regions and interrupts.
#include "camhead/physmem.h"
#include "camhead/sim/board.h"
#include "camhead/sim/video_models.h"
#include "camhead/sim/video_picture.h"
#include "camhead/uio.h"

#include <speedhq/speedhq.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#ifdef VOR_TEST_WITH_FFMPEG
#include "ffmpeg_codec.h"
#endif
#include "test_util.h"

namespace fs = std::filesystem;
using namespace camhead;
using sim::picture_layout;
using sim::view;

namespace {

std::vector<uint8_t> render(const view& v, picture_layout layout, int w, int h)
{
    std::vector<uint8_t> out(sim::row_bytes(layout, w) * size_t(h));
    sim::render_picture(v, layout, w, h, out.data(), ptrdiff_t(sim::row_bytes(layout, w)));
    return out;
}

// ---- The picture ------------------------------------------------------------------------------------

TEST(VideoPicture, TagReadsBackTheViewAtEverySizeAndThroughTheCodec)
{
    struct row {
        int w, h;
        view v;
    };
    const row rows[] = {
        {1920, 1080, {0, 0, 0, 0, 2}},
        {640, 360, {123456, -45250, 12000, 65535, 2}},
        {1920, 540, {7, 170000, -28000, 30000, 1}},
        {640, 180, {4294967295u, -1, 1, 1, 0}},
        {1280, 720, {59, 359999, 0, 0, 2}},
    };
    speedhq::FrameEncoder encoder;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " counter " << r.v.counter);
        const auto uyvy = render(r.v, picture_layout::uyvy, r.w, r.h);
        EXPECT_EQ(sim::read_view(uyvy.data(), 2 * r.w, r.w, r.h), r.v);

        // What a receiver decodes still carries the view, at a low quality too.
        std::vector<uint8_t> coded, decoded(uyvy.size());
        speedhq::EncodeOptions o;
        o.quality = 20;
        ASSERT_EQ(encoder.encode(uyvy.data(), 2 * r.w, r.w, r.h, o, coded), speedhq::Result::ok);
        ASSERT_EQ(speedhq::decode_uyvy(coded, speedhq::Chroma::yuv422, r.w, r.h, decoded.data(), 2 * r.w),
                  speedhq::Result::ok);
        EXPECT_EQ(sim::read_view(decoded.data(), 2 * r.w, r.w, r.h), r.v);
    }
}

TEST(VideoPicture, DamagedOrMissingTagsAreRefused)
{
    auto uyvy = render({5, 1000, 2000, 3, 2}, picture_layout::uyvy, 640, 360);
    const auto cell_x = [](int col) { return col * 10 + 5; };  // 64 cells of 10 pixels, rows of 10 lines
    uyvy[5 * 1280 + 2 * cell_x(3) + 1] ^= 0xff;                 // one bit of the counter flipped
    EXPECT_EQ(sim::read_view(uyvy.data(), 1280, 640, 360), std::nullopt);
    std::vector<uint8_t> grey(640 * 360 * 2, 128);
    EXPECT_EQ(sim::read_view(grey.data(), 1280, 640, 360), std::nullopt);
    EXPECT_EQ(sim::read_view(grey.data(), 100, 50, 20), std::nullopt) << "too small for a tag";
}

// Luma of pixel (x, y) of a UYVY picture.
uint8_t luma(const std::vector<uint8_t>& uyvy, int w, int x, int y) { return uyvy[size_t(y) * 2 * w + 2 * x + 1]; }

TEST(VideoPicture, FollowsPanTiltAndZoom)
{
    // At the wide end 1920 pixels span 60 degrees: a degree is 32 pixels.
    const int w = 1920, h = 1080;
    const auto still = render({0, 0, 0, 0, 2}, picture_layout::uyvy, w, h);
    const auto panned = render({0, 1000, 0, 0, 2}, picture_layout::uyvy, w, h);
    const auto tilted = render({0, 0, 1000, 0, 2}, picture_layout::uyvy, w, h);
    for (int y : {400, 600, 750}) {  // rows below the counter and above the moving box
        for (int x = 100; x < 1800; ++x) {
            ASSERT_EQ(luma(panned, w, x, y), luma(still, w, x + 32, y)) << x << "," << y;
            ASSERT_EQ(luma(tilted, w, x, y + 32), luma(still, w, x, y)) << x << "," << y;
        }
    }
    // Zooming in narrows the view tenfold: the grid every ten degrees shows 6 lines wide, at most 1 tele.
    const auto grid_lines = [&](const std::vector<uint8_t>& p) {
        int lines = 0;
        for (int x = 0; x + 1 < w; x += 2)
            lines += luma(p, w, x, 600) == 220 && luma(p, w, x + 2, 600) != 220;
        return lines;
    };
    EXPECT_EQ(grid_lines(still), 6);
    EXPECT_LE(grid_lines(render(view{0, 5000, 0, 65535, 2}, picture_layout::uyvy, w, h)), 1);
    EXPECT_NE(render({1, 0, 0, 0, 2}, picture_layout::uyvy, w, h), still) << "the counter and box move";
}

TEST(VideoPicture, FourTwoZeroLayoutCarriesTheSamePicture)
{
    const view v{42, 3000, -2000, 1000, 2};
    const int w = 640, h = 360;
    const auto uyvy = render(v, picture_layout::uyvy, w, h);
    const auto yuv420 = render(v, picture_layout::yuv420, w, h);
    const size_t stride = sim::row_bytes(picture_layout::yuv420, w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* group = &yuv420[y * stride + (x / 16) * 24];
            ASSERT_EQ(group[x % 16], luma(uyvy, w, x, y)) << x << "," << y;
            if (x % 2 == 0) {
                ASSERT_EQ(group[16 + (x % 16) / 2], uyvy[size_t(y) * 2 * w + 2 * x + (y % 2 ? 2 : 0)]) << x << "," << y;
            }
        }
}

// ---- The board's video devices ----------------------------------------------------------------------

class VideoBoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/camhead-video-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override
    {
        for (auto* d : {&regs, &vid_in, &enc, &track})
            d->reset();
        board.reset();
        fs::remove_all(root);
    }

    void make(const std::string& signal)
    {
        auto c = sim::default_config();
        c.root = root.string();
        c.video_signal = signal;
        board = sim::board::configure(c);
        regs = open_device("ndi_regs");
        vid_in = open_device("vid_in");
        enc = open_device("ndi_enc");
        track = open_device("vid_track");
        memory = open_phys_memory();
        raw = memory->map(c.raw.address, c.raw.size);
        reserved = memory->map(c.reserved.address, c.reserved.size);
        ASSERT_TRUE(raw && reserved);
    }
    static std::unique_ptr<uio_device> open_device(const char* name)
    {
        auto d = uio_find_by_uio_name(name);
        EXPECT_TRUE(d && d->open() == 0) << name;
        return d;
    }
    sim::video_input_model& input() { return *board->find_model<sim::video_input_model>(); }

    uint32_t read(uint32_t word) { return regs->read32(0, word * 4); }
    void write(uint32_t word, uint32_t value) { regs->write32(0, word * 4, value); }
    uint8_t read_byte(uint32_t word, int n) { return regs->read8(0, word * 4 + uint32_t(n)); }
    void write_byte(uint32_t word, int n, uint8_t value) { regs->write8(0, word * 4 + uint32_t(n), value); }
    static bool wait(uio_device& d, long usec = 30000000)  // by default only bounds a hang
    {
        timeval t{usec / 1000000, usec % 1000000};
        return d.irqwait_timeout(&t) >= 0;
    }

    uint32_t raw_address(uint32_t offset) const { return board->config().raw.address + offset; }
    uint8_t* raw_bytes(uint32_t offset) const { return static_cast<uint8_t*>(raw->data()) + offset; }
    uint32_t reserved_address(uint32_t offset) const { return board->config().reserved.address + offset; }
    uint8_t* reserved_bytes(uint32_t offset) const { return static_cast<uint8_t*>(reserved->data()) + offset; }

    fs::path root;
    std::shared_ptr<sim::board> board;
    std::unique_ptr<uio_device> regs, vid_in, enc, track;
    std::unique_ptr<phys_memory> memory;
    std::unique_ptr<memory_mapping> raw, reserved;
};

// ---- Tracker ------------------------------------------------------------------------------------------

TEST_F(VideoBoardTest, TrackerRegisterDescribesTheSignalAndItsChangesInterrupt)
{
    struct row {
        const char* signal;
        uint32_t format_bits, period;
    };
    for (const row r : {row{"1080p59.94", 0x80, 16683}, row{"1080p60", 0x80, 16667}, row{"1080i50", 0x40, 20000},
                        row{"720p50", 0x20, 20000}, row{"1080p23.98", 0x80, 41708}, row{"none", 0, 0}}) {
        SCOPED_TRACE(r.signal);
        make(r.signal);
        write_byte(sim::tracker_word, 0, 3);  // what the tracker writes is kept apart from what it reads
        EXPECT_EQ(read(sim::tracker_word), r.format_bits | r.period << 16 | 3);
    }
    EXPECT_EQ(sim::parse_video_signal("576i50"), std::nullopt);
    EXPECT_EQ(sim::parse_video_signal("1080p61"), std::nullopt);

    ASSERT_EQ(track->enable_irq(), 0);
    EXPECT_FALSE(wait(*track, 20000)) << "no change, no interrupt";
    input().set_signal(*sim::parse_video_signal("720p59.94"));
    EXPECT_TRUE(wait(*track));
    EXPECT_EQ(read(sim::tracker_word), 0x20u | 16683u << 16 | 3);
}

// ---- Video inputs -----------------------------------------------------------------------------------

struct armed_pair {
    uint32_t full, preview;
};

class VideoInputTest : public VideoBoardTest {
protected:
    // The server's start of capture: reset both blocks, set the modes, enable the full input's interrupt.
    void prepare(uint8_t full_mode, uint8_t preview_mode)
    {
        for (uint32_t word : {sim::full_input_word, sim::preview_input_word}) {
            write_byte(word, 0, 0x80);
            write_byte(word, 3, 0xC0);
            write(word, 0);
        }
        write_byte(sim::full_input_word, 1, full_mode);
        write_byte(sim::preview_input_word, 1, preview_mode);
        write_byte(sim::full_input_word, 2, 0xC0);
    }
    void arm(armed_pair p)
    {
        write(sim::full_address_word, raw_address(p.full));
        write(sim::preview_address_word, raw_address(p.preview));
        write_byte(sim::full_input_word, 0, 1);
        write_byte(sim::preview_input_word, 0, 1);
    }
    // Waits for the capture interrupt and acknowledges it. Result: captures completed so far.
    int complete()
    {
        EXPECT_EQ(vid_in->enable_irq(), 0);
        timeval t{30, 0};  // only bounds a hang
        const int total = vid_in->irqwait_timeout(&t);
        EXPECT_GE(total, 0) << "no capture interrupt";
        // A capture that ends between an interrupt and its acknowledgement (a slow test) has its
        // status cleared by that acknowledgement, and its own interrupt comes with none: only some
        // interrupt of the test must show it.
        ++interrupts;
        flagged += (read_byte(sim::full_input_word, 3) & 0xC0) == 0xC0;
        write_byte(sim::full_input_word, 3, 0xC0);
        return total;
    }
    void TearDown() override
    {
        if (interrupts > 0) {
            EXPECT_GT(flagged, 0) << "no capture interrupt came with its status";
        }
        VideoBoardTest::TearDown();
    }
    int interrupts = 0, flagged = 0;
    std::optional<view> picture_view(uint32_t offset, int w, int h) { return sim::read_view(raw_bytes(offset), 2 * w, w, h); }
};

TEST_F(VideoInputTest, EachInterruptCompletesTheOldestStartedPairWhileTheNextWaits)
{
    make("720p59.94");
    board->publish_axis(sim::axis::pan, [] { return 12.5; });
    board->publish_axis(sim::axis::zoom, [] { return 1.0; });
    prepare(1, 0);  // 4:2:2, preview at half size
    write_byte(sim::preview_input_word, 2, 0xC0);  // so that its done bit shows
    EXPECT_EQ(read_byte(sim::full_input_word, 0) & 3, 0) << "idle";
    const armed_pair a{0, 0x200000}, b{0x400000, 0x600000}, c{0x800000, 0xa00000};
    arm(a);
    arm(b);
    EXPECT_EQ(read_byte(sim::full_input_word, 0) & 3, 3) << "one waiting, one queued";

    const int after_a = complete();
    arm(c);  // at once, as the server does: b runs now, c is queued behind it
    const auto first = picture_view(a.full, 1280, 720);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pan_mdeg, 12500);
    EXPECT_EQ(first->zoom, 65535);
    EXPECT_EQ(first->field, 2);
    // The preview shows the same capture, or (its start fallen a frame behind under load) the next;
    // its done bit tells when it is written.
    for (int i = 0; i < 30000 && (read_byte(sim::preview_input_word, 3) & 0xC0) != 0xC0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto preview = picture_view(a.preview, 640, 360);
    ASSERT_TRUE(preview);
    EXPECT_LE(preview->counter - first->counter, 1u);
    preview->counter = first->counter;
    EXPECT_EQ(preview, first) << "the preview shows the view of the same capture";
    // The full picture is exactly the camera's picture of that view.
    const auto expected = render(*first, picture_layout::uyvy, 1280, 720);
    EXPECT_EQ(std::memcmp(raw_bytes(a.full), expected.data(), expected.size()), 0);

    // Each capture raises one interrupt, and a wait takes all that are pending: on a loaded machine the
    // wait for a may already have taken b's. The input's first interrupts are these three.
    for (int done = after_a; done >= 0 && done < 3;)
        done = complete();
    const auto second = picture_view(b.full, 1280, 720), third = picture_view(c.full, 1280, 720);
    ASSERT_TRUE(second && third);
    EXPECT_GT(second->counter, first->counter);
    EXPECT_GT(third->counter, second->counter);
    EXPECT_EQ(read_byte(sim::full_input_word, 0) & 3, 0) << "nothing left to capture";
    EXPECT_FALSE(wait(*vid_in, 60000)) << "an idle input raises nothing";
}

TEST_F(VideoInputTest, PreviewScalerDividesBySizeAndFormat)
{
    struct row {
        const char* signal;
        uint8_t full_mode, preview_mode;
        picture_layout layout;
        int preview_w, preview_h;
    };
    for (const row r : {row{"1080p59.94", 1, 1, picture_layout::uyvy, 640, 360},
                        row{"720p50", 1, 0, picture_layout::uyvy, 640, 360},
                        row{"1080p50", 4, 0, picture_layout::yuv420, 480, 270},
                        row{"1080p50", 4, 1, picture_layout::yuv420, 320, 180}}) {
        SCOPED_TRACE(testing::Message() << r.signal << " modes " << int(r.full_mode) << "/" << int(r.preview_mode));
        make(r.signal);
        const sim::video_signal s = input().signal();
        prepare(r.full_mode, r.preview_mode);
        // The preview's done bit tells when its picture is written: under load its start can fall
        // a frame behind the full input's, and the full interrupt then comes first.
        write_byte(sim::preview_input_word, 2, 0xC0);
        const armed_pair p{0, 0x800000};
        std::memset(raw_bytes(p.full), 0xEE, 0x1000000);
        arm(p);
        complete();
        for (int i = 0; i < 30000 && (read_byte(sim::preview_input_word, 3) & 0xC0) != 0xC0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(read_byte(sim::preview_input_word, 3) & 0xC0, 0xC0) << "preview never captured";
        const size_t full_stride = sim::row_bytes(r.layout, s.width);
        const size_t preview_stride = sim::row_bytes(r.layout, r.preview_w);
        // The preview is the camera's picture drawn at its size, of the view the full picture shows
        // (or, its start having fallen behind, of the next frame's).
        std::vector<uint8_t> preview(raw_bytes(p.preview), raw_bytes(p.preview) + preview_stride * size_t(r.preview_h));
        std::vector<uint8_t> expected(preview.size());
        bool found = false;
        // The zoom servo on the serial line stands where the board's servo model put it.
        const auto zoom = static_cast<uint16_t>(std::lround(board->axis_position(sim::axis::zoom) * 65535));
        for (uint32_t counter = 0; counter < input().frames() && !found; ++counter) {
            const view v{counter, 0, 0, zoom, 2};
            sim::render_picture(v, r.layout, r.preview_w, r.preview_h, expected.data(), ptrdiff_t(preview_stride));
            found = expected == preview;
            if (!found)
                continue;
            bool full_found = false;
            std::vector<uint8_t> full(full_stride * size_t(s.height));
            for (uint32_t c : {counter, counter - 1}) {
                sim::render_picture(view{c, 0, 0, zoom, 2}, r.layout, s.width, s.height, full.data(),
                                    ptrdiff_t(full_stride));
                full_found = full_found || std::memcmp(raw_bytes(p.full), full.data(), full.size()) == 0;
            }
            EXPECT_TRUE(full_found) << "the full picture is not of frame " << counter << " or the one before";
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(raw_bytes(p.preview)[preview.size()], 0xEE) << "nothing beyond the preview picture";
    }
}

TEST_F(VideoInputTest, InterlacedFieldsAlternateAsTheFirstFieldBitForetells)
{
    make("1080i59.94");
    prepare(1, 1);
    const uint32_t slots[] = {0, 0x200000, 0x400000, 0x600000};
    std::vector<int> foretold, captured;
    const auto first_field_bit = [&] { return read_byte(sim::full_input_word, 1) & 0x08 ? 0 : 1; };
    const auto arm_next = [&](int n) {
        const int before = first_field_bit();
        arm({slots[n % 4], 0x1000000 + slots[n % 4]});
        // A field boundary between the read and the arming (a slow machine) leaves the field unforetold.
        foretold.push_back(first_field_bit() == before ? before : -1);
    };
    arm_next(0);
    arm_next(1);
    for (int n = 0; n < 8; ++n) {
        complete();
        const auto v = picture_view(slots[n % 4], 1920, 540);
        ASSERT_TRUE(v);
        captured.push_back(v->field);
        EXPECT_EQ(int(v->field), int(v->counter % 2));
        EXPECT_EQ(sim::read_view(raw_bytes(0x1000000 + slots[n % 4]), 1280, 640, 180), v) << "preview every field";
        arm_next(n + 2);
    }
    // The bit read when a pair is armed names the field it gets. The first two pairs are armed at any
    // moment of a field and a boundary could pass between reading and arming; the others right after
    // an interrupt.
    int checked = 0;
    for (size_t n = 2; n < captured.size(); ++n) {
        if (foretold[n] < 0)
            continue;
        EXPECT_EQ(foretold[n], captured[n]) << n;
        ++checked;
    }
    EXPECT_GT(checked, 0) << "every arming met a field boundary";
    EXPECT_NE(captured[0], captured[1]);
}

TEST_F(VideoInputTest, ABufferOutsideMemoryLosesThePictureButTheCaptureCompletes)
{
    make("720p60");
    prepare(1, 0);
    write(sim::full_address_word, 0x1000);  // no memory there
    write_byte(sim::full_input_word, 0, 1);
    complete();
    EXPECT_EQ(read_byte(sim::full_input_word, 0) & 3, 0);
}

TEST_F(VideoInputTest, WithoutASignalNothingIsCapturedUntilOneComes)
{
    make("none");
    prepare(1, 0);
    arm({0, 0x200000});
    ASSERT_EQ(vid_in->enable_irq(), 0);
    EXPECT_FALSE(wait(*vid_in, 100000));
    input().set_signal(*sim::parse_video_signal("720p60"));
    complete();
    EXPECT_TRUE(picture_view(0, 1280, 720));
}

// ---- Encoder cores ----------------------------------------------------------------------------------

class EncoderTest : public VideoBoardTest {
protected:
    static uint32_t core_word(int k, uint32_t index) { return uint32_t(k) * sim::encoder_core_words + index; }

    void reset_cores()
    {
        for (int k = 0; k < 4; ++k) {
            write_byte(core_word(k, 0), 3, 0xC0);
            write(core_word(k, 0), 0);
        }
        ASSERT_EQ(enc->enable_irq(), 0);
        for (int k = 0; k < 4; ++k)
            write_byte(core_word(k, 0), 2, 0xC0);
    }
    void load_table(int slot, int quality)
    {
        const auto table = speedhq::quant_reciprocals(100 - quality);
        for (uint32_t i = 0; i < 64; ++i)
            for (int k = 0; k < 4; ++k)
                write(core_word(k, 2), 0x80000000u | uint32_t(slot) << 26 | i << 20 | table[i]);
    }
    struct picture_job {
        int slot;
        bool yuv420, width_cut;
        uint32_t source;  // physical address
        int width, height, stride;
        uint32_t output;  // reserved-region offset of core 0's output
    };
    uint32_t budget(const picture_job& j) const { return uint32_t((j.width + 16) * (j.height + 16) / 2); }
    // One slice per core, as with four cores present; starts every core; true when the one interrupt came.
    bool code(const picture_job& j)
    {
        for (int k = 0; k < 4; ++k) {
            const uint32_t job = uint32_t(j.slot) | uint32_t(k) << 8 | uint32_t(k) << 12 | (j.yuv420 ? 1u << 16 : 0) |
                                 (j.width_cut ? 1u << 17 : 0);
            const uint32_t values[] = {job, j.source, reserved_address(j.output + uint32_t(k) * budget(j)),
                                       uint32_t(j.width), uint32_t(j.height), uint32_t(j.stride)};
            for (uint32_t i = 0; i < 6; ++i)
                write(core_word(k, 3 + i), values[i]);
        }
        for (int k = 0; k < 4; ++k)
            write_byte(core_word(k, 0), 0, 1);
        const bool came = wait(*enc, 10000000);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(read_byte(core_word(k, 0), 3) & 0xC0, 0xC0) << "core " << k << " done";
            write_byte(core_word(k, 0), 3, 0xC0);
            EXPECT_EQ(read_byte(core_word(k, 0), 3) & 0xC0, 0) << "cleared";
        }
        EXPECT_EQ(enc->enable_irq(), 0);
        return came;
    }
    uint32_t slice_size(int s) { return read(core_word(s, 11 + uint32_t(s))); }
    // The frame the slices make as they lie, padding and all.
    std::vector<uint8_t> frame(const picture_job& j, int quality)
    {
        std::vector<uint8_t> f = {uint8_t(quality), 4, 0, 0};
        for (int s = 0; s < 4; ++s) {
            const uint8_t* p = reserved_bytes(j.output + uint32_t(s) * budget(j));
            f.insert(f.end(), p, p + slice_size(s));
        }
        f.insert(f.end(), 4, 0);
        return f;
    }
};

TEST_F(EncoderTest, FourCoresCodeTheirSlicesWithTheChosenTableAndInterruptOnce)
{
    make("1080p59.94");
    reset_cores();
    EXPECT_NE(read(207), 0u) << "four cores present";
    struct row {
        const char* name;
        int width, height, coded_width, quality;
        speedhq::Chroma chroma;
    };
    const row rows[] = {{"4:2:2", 1280, 720, 1280, 90, speedhq::Chroma::yuv422},
                        {"4:2:0", 640, 360, 640, 60, speedhq::Chroma::yuv420},
                        {"4:2:2 cut to a multiple of 16", 720, 480, 704, 80, speedhq::Chroma::yuv422}};
    int slot = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const bool yuv420 = r.chroma == speedhq::Chroma::yuv420;
        const auto uyvy = speedhq::test::make_uyvy(r.width, r.height, 7);
        const auto planes = speedhq::test::planes_of_uyvy(uyvy, r.width, r.height, r.chroma);
        const auto captured = speedhq::test::capture_of(uyvy, planes);
        std::memcpy(raw_bytes(0), captured.bytes.data(), captured.bytes.size());
        load_table(5, 20);  // another quality in another slot must not be the one used
        load_table(slot, r.quality);
        const picture_job j{slot, yuv420, r.coded_width != r.width, raw_address(0), r.coded_width, r.height,
                            captured.job.stride, 0x100000};
        ASSERT_TRUE(code(j));
        EXPECT_FALSE(wait(*enc, 20000)) << "one interrupt for all four cores";

        const auto coded = frame(j, r.quality);
        speedhq::test::PlanarFrame ours(r.coded_width, r.height, r.chroma);
        ASSERT_EQ(speedhq::decode_planar(coded, r.chroma, r.coded_width, r.height, ours.planes()), speedhq::Result::ok);
#ifdef VOR_TEST_WITH_FFMPEG
        speedhq::test::PlanarFrame theirs = ours;
        speedhq::test::FfmpegDecoder ffmpeg(yuv420 ? speedhq::fourcc_shq0 : speedhq::fourcc_shq2, r.coded_width,
                                            r.height);
        ASSERT_TRUE(ffmpeg.decode(coded, theirs));
        EXPECT_GT(speedhq::test::psnr(ours, theirs), 60) << "both decoders read the same picture";
#endif

        // Against the input (cut to the coded width): close at the quality the table was loaded for.
        speedhq::test::PlanarFrame input(r.coded_width, r.height, r.chroma);
        for (int y = 0; y < r.height; ++y) {
            std::memcpy(&input.y[size_t(y) * r.coded_width], &planes.y[size_t(y) * r.width], size_t(r.coded_width));
        }
        for (int y = 0; y < input.chroma_height(); ++y) {
            std::memcpy(&input.cb[size_t(y) * input.chroma_width()], &planes.cb[size_t(y) * planes.chroma_width()],
                        size_t(input.chroma_width()));
            std::memcpy(&input.cr[size_t(y) * input.chroma_width()], &planes.cr[size_t(y) * planes.chroma_width()],
                        size_t(input.chroma_width()));
        }
        EXPECT_GT(speedhq::test::psnr(ours, input), r.quality >= 80 ? 38 : 32);
        slot = (slot + 1) % 5;
    }
}

TEST_F(EncoderTest, BadJobsEndWithEmptySlicesAndOutputStopsAtTheRegionEnd)
{
    make("1080p59.94");
    reset_cores();
    load_table(0, 90);
    const auto uyvy = speedhq::test::make_uyvy(640, 360, 3);
    std::memcpy(raw_bytes(0), uyvy.data(), uyvy.size());

    // A source outside memory: empty slices, and still the interrupt.
    ASSERT_TRUE(code({0, false, false, 0x1000, 640, 360, 1280, 0}));
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(slice_size(s), 0u);

    // Output that runs into the end of the reserved region: the slices are measured but only what
    // fits is written.
    const uint32_t size = board->config().reserved.size;
    const picture_job j{0, false, false, raw_address(0), 640, 360, 1280, size - 100};
    std::memset(reserved_bytes(size - 200), 0xEE, 100);
    // Cores 1-3 get addresses past the region (the raw region lies there): they write nothing.
    ASSERT_TRUE(code(j));
    EXPECT_GT(slice_size(0), 100u);
    EXPECT_EQ(reserved_bytes(size - 101)[0], 0xEE) << "nothing before core 0's output";
    EXPECT_EQ(slice_size(1), 0u);
}

} // namespace
