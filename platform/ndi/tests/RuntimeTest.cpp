// The runtime end to end on loopback, through its C entry points as a loading program calls them.
#include "net.h"
#include "runtime_api.h"
#include "wire.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif
#ifdef VOR_NDI_HAVE_SPEEDHQ
#include <speedhq/speedhq.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// How long a test waits for something that should come at once: long enough that only a hang
// misses it on a loaded machine (every wait ends as soon as its event comes).
constexpr int patience_ms = 60000;

// Polls `done` every 10 ms until it holds or the patience runs out.
template <class Done>
bool eventually(Done done) {
    // The deadline is fixed before the first check, so the whole wait stays within patience_ms
    // however long each call to done takes. A condition that already holds returns true without
    // sleeping.
    const auto end = Clock::now() + std::chrono::milliseconds(patience_ms);
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Every test reaches the runtime only through this table of entry points, as a loading program
// does. SetUp below checks that the table is complete before any test body uses it.
const RuntimeApi& rt() { return runtime(); }

// A mark of this run of the tests, the same for all of its senders.
const std::string& run_mark() {
    // A function-local static is initialised once, on first use, so every sender of this run
    // carries the same mark. The modulo keeps it to at most six digits; for example, a draw of
    // 4123456789 gives 456789.
    static const std::string mark = std::to_string(std::random_device{}() % 1000000);
    return mark;
}

// Creates a sender on construction and destroys it on destruction, so a test that stops at a
// failed assertion still tears its sender down.
struct SenderHandle {
    NDIlib_send_instance_t s = nullptr;
    std::string name;
    // The same tests of another build tree may run beside these on this machine, with senders of the
    // same names: ours carry a mark of this run, so that a search by name finds only them.
    explicit SenderHandle(const char* base) : name(std::string(base) + " " + run_mark()) {
        // No groups, and neither video nor audio clocking. The name is a member built in the
        // initialiser list, so the pointer passed here stays valid while the handle lives.
        NDIlib_send_create_t c{name.c_str(), nullptr, false, false};
        s = rt().NDIlib_send_create_v2(&c, nullptr);
    }
    ~SenderHandle() { rt().NDIlib_send_destroy(s); }
    // The source descriptor the runtime reports for this sender. Receivers connect with it, and
    // tests compare listed names against its p_ndi_name, which ends in " (name)" as the finder
    // test checks.
    const NDIlib_source_t& source() const { return *rt().NDIlib_send_get_source_name(s); }
};

struct ReceiverHandle {
    NDIlib_recv_instance_t r = nullptr;
    // Bandwidth and colour are taken as int, so callers pass either enum's constants directly. The
    // create struct is zeroed first, so every field not set here is zero.
    ReceiverHandle(const NDIlib_source_t& src, int bandwidth, int colour = NDIlib_recv_color_format_fastest) {
        NDIlib_recv_create_v3_t c{};
        c.source_to_connect_to = src;
        c.color_format = static_cast<NDIlib_recv_color_format_e>(colour);
        c.bandwidth = static_cast<NDIlib_recv_bandwidth_e>(bandwidth);
        r = rt().NDIlib_recv_create_v4(&c, nullptr);
    }
    ~ReceiverHandle() { rt().NDIlib_recv_destroy(r); }
};

struct FinderHandle {
    NDIlib_find_instance_t f = nullptr;
    // show_local false asks the finder to leave out sources of this machine; the finder test uses
    // one such finder to see that the local sender is not listed.
    explicit FinderHandle(bool show_local = true) {
        NDIlib_find_create_t c{};
        c.show_local_sources = show_local;
        f = rt().NDIlib_find_create_v3(&c, nullptr);
    }
    ~FinderHandle() { rt().NDIlib_find_destroy(f); }
    // The URL of the named source once listed (or gone when `present` is false); empty on timeout.
    std::string wait_for(const std::string& name, bool present, int timeout_ms = patience_ms) {
        // Checks the current list before each wait, so a source already in the asked-for state
        // returns at once. Between checks it waits up to 100 ms for the list to change.
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < end) {
            uint32_t n = 0;
            const NDIlib_source_t* list = rt().NDIlib_find_get_current_sources(f, &n);
            bool found = false;
            std::string url;
            for (uint32_t i = 0; i < n; ++i)
                if (name == list[i].p_ndi_name) {
                    found = true;
                    url = list[i].p_url_address;
                }
            // On success it returns the URL when waiting for presence and the literal "gone" when
            // waiting for absence. Both differ from the empty string a timeout gives.
            if (found == present) return present ? url : "gone";
            rt().NDIlib_find_wait_for_sources(f, 100);
        }
        return {};
    }
};

// Returns true once the sender counts at least count connections, read twice with a 20 ms pause
// between. The second read, taken without waiting, must still reach count.
bool connected(const SenderHandle& s, int count) {
    const auto end = Clock::now() + std::chrono::milliseconds(patience_ms);
    while (Clock::now() < end)
        if (rt().NDIlib_send_get_no_connections(s.s, 100) >= count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let every hello land
            if (rt().NDIlib_send_get_no_connections(s.s, 0) >= count) return true;
        }
    return false;
}

// Captures until a frame of the wanted type arrives; other kinds are freed and skipped.
NDIlib_frame_type_e capture(NDIlib_recv_instance_t r, NDIlib_frame_type_e want, NDIlib_video_frame_v2_t* v,
                            NDIlib_audio_frame_v2_t* a, NDIlib_metadata_frame_t* m, int timeout_ms = patience_ms) {
    // The deadline bounds the total time. Each capture waits at most 50 ms, so the deadline is
    // checked about every 50 ms while other kinds of frame, or nothing, arrive.
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        NDIlib_video_frame_v2_t vv{};
        NDIlib_audio_frame_v2_t aa{};
        NDIlib_metadata_frame_t mm{};
        const auto t = rt().NDIlib_recv_capture_v2(r, &vv, &aa, &mm, 50);
        // Only the wanted frame is copied out, and the caller must free it with the matching free
        // call. Null out-pointers simply receive nothing.
        if (t == want) {
            if (v) *v = vv;
            if (a) *a = aa;
            if (m) *m = mm;
            return t;
        }
        // Every frame the runtime hands out is freed with the free call of its kind, including the
        // ones skipped here.
        if (t == NDIlib_frame_type_video) rt().NDIlib_recv_free_video_v2(r, &vv);
        if (t == NDIlib_frame_type_audio) rt().NDIlib_recv_free_audio_v2(r, &aa);
        if (t == NDIlib_frame_type_metadata) rt().NDIlib_recv_free_metadata(r, &mm);
    }
    // On timeout the result is none. Callers compare it against the type they wanted.
    return NDIlib_frame_type_none;
}

std::vector<uint8_t> pattern(std::size_t n, int seed) {
    std::vector<uint8_t> p(n);
    // Byte i is (i*31 + seed*7) mod 256, so seed 1 gives 7, 38, 69 and so on. Each seed shifts
    // every byte by seed*7, which makes the frames of one case differ from another's.
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 31 + static_cast<std::size_t>(seed) * 7);
    return p;
}

// The test frames carry a 60000/1001 frame rate, 16:9, progressive and timecode 777, and the video
// test reads these back unchanged. The stride argument is the line stride for uncompressed formats
// and the data size for compressed ones, as the SHQ cases use it.
NDIlib_video_frame_v2_t video_frame(uint32_t fourcc, int x, int y, uint8_t* data, int stride) {
    NDIlib_video_frame_v2_t f{};
    f.xres = x;
    f.yres = y;
    f.FourCC = static_cast<NDIlib_FourCC_video_type_e>(fourcc);
    f.frame_rate_N = 60000;
    f.frame_rate_D = 1001;
    f.picture_aspect_ratio = 16.f / 9.f;
    f.frame_format_type = NDIlib_frame_format_type_progressive;
    f.timecode = 777;
    f.p_data = data;
    f.line_stride_or_data_size_in_bytes = stride;
    return f;
}

class Runtime : public ::testing::Test {
protected:
    // A fatal assertion in SetUp stops the test before its body, so no test runs against a runtime
    // that failed to load or lacks an entry point.
    void SetUp() override { ASSERT_TRUE(rt().complete) << "runtime library or an entry point is missing"; }
};

}  // namespace

TEST_F(Runtime, VersionReadsFiveWithoutInitialising) {
    const std::string v = rt().NDIlib_version();
    // The version's last space-separated word must start with "5.". For a string without a space,
    // rfind gives npos, and npos + 1 wraps to 0, so the whole string is checked.
    const std::string last = v.substr(v.rfind(' ') + 1);
    EXPECT_EQ(last.substr(0, 2), "5.");
}

TEST_F(Runtime, FinderListsALocalSenderAndForgetsItWhenDestroyed) {
    FinderHandle finder;
    auto sender = std::make_unique<SenderHandle>("Finder Check");
    ASSERT_TRUE(sender->s);
    const std::string full = sender->source().p_ndi_name;
    // The listed name is the full one, and the sender's name must appear as " (name)" at its very
    // end. The second check rules out the same text appearing earlier in the string.
    const std::string shown = " (" + sender->name + ")";
    EXPECT_NE(full.find(shown), std::string::npos);
    EXPECT_EQ(full.find(shown) + shown.size(), full.size());
    const std::string url = finder.wait_for(full, true);
    ASSERT_FALSE(url.empty());
    // The listed URL must parse as host:port. The comparison below then takes both URLs from the
    // position of the listed URL's first colon onward.
    const auto ep = ndi::net::parse_endpoint(url);
    ASSERT_TRUE(ep);
    EXPECT_EQ(url.substr(url.find(':')), std::string(sender->source().p_url_address).substr(url.find(':')));

    // A second finder that hides local sources; once the sender is gone, its list must not hold
    // the sender's name.
    FinderHandle hidden(false);  // local sources hidden
    sender.reset();
    // The finder that shows local sources must drop the name once the sender is destroyed.
    EXPECT_EQ(finder.wait_for(full, false), "gone");
    // Sources of other network namespaces on this machine (the end-to-end test's) are not local and
    // may be listed; our sender, local and gone, is not.
    uint32_t n = 99;
    const NDIlib_source_t* listed = rt().NDIlib_find_get_current_sources(hidden.f, &n);
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_NE(std::string(listed[i].p_ndi_name), full);
}

TEST_F(Runtime, AReceiverGivenOnlyANameFindsItsSource) {
    SenderHandle sender("By Name");
    const std::string name = sender.source().p_ndi_name;
    // Only a name and a null URL are given, so the receiver has to find the source's address by
    // its name before it can connect.
    ReceiverHandle receiver(NDIlib_source_t{name.c_str(), nullptr}, NDIlib_recv_bandwidth_highest);
    ASSERT_TRUE(connected(sender, 1));
    // 16 pixels × 2 bytes (UYVY) × 4 rows = 128 bytes. The frame is sent with a stride of 0.
    auto pixels = pattern(16 * 2 * 4, 4);
    auto f = video_frame(NDIlib_FourCC_video_type_UYVY, 16, 4, pixels.data(), 0);
    rt().NDIlib_send_send_video_v2(sender.s, &f);
    NDIlib_video_frame_v2_t v{};
    ASSERT_EQ(capture(receiver.r, NDIlib_frame_type_video, &v, nullptr, nullptr), NDIlib_frame_type_video);
    // A receiver that has just captured a frame from its sender reports one connection.
    EXPECT_EQ(rt().NDIlib_recv_get_no_connections(receiver.r), 1);
    rt().NDIlib_recv_free_video_v2(receiver.r, &v);
    rt().NDIlib_recv_connect(receiver.r, nullptr);  // and a null source disconnects
    // The sender's count falls to zero only some time after the disconnect, hence the poll.
    EXPECT_TRUE(eventually([&] { return rt().NDIlib_send_get_no_connections(sender.s, 0) == 0; }));
}

TEST_F(Runtime, UncompressedVideoArrivesIntactWithItsConnectionMetadataFirst) {
    SenderHandle sender("Video");
    // Added before the receiver exists, so it must reach the receiver as its first frame after
    // connecting. ntk_ptz="true" makes the receiver report PTZ support.
    const std::string caps = "<ndi_capabilities ntk_ptz=\"true\" web_control=\"http://127.0.0.1\"/>";
    // Sent with length 0 and a synthesized timecode; the receiver gets a length of size + 1,
    // counting the terminating zero.
    NDIlib_metadata_frame_t cm{0, NDIlib_send_timecode_synthesize, const_cast<char*>(caps.c_str())};
    rt().NDIlib_send_add_connection_metadata(sender.s, &cm);
    ReceiverHandle receiver(sender.source(), NDIlib_recv_bandwidth_highest);
    ASSERT_TRUE(connected(sender, 1));

    struct Case {
        uint32_t fourcc;
        int x, y, pad;
    } cases[] = {{NDIlib_FourCC_video_type_UYVY, 64, 36, 16},
                 {NDIlib_FourCC_video_type_BGRA, 17, 9, 0},
                 {NDIlib_FourCC_video_type_BGRX, 8, 8, 4}};
    int seed = 0;
    for (const auto& c : cases) {
        // Bytes per row are 2 per pixel for UYVY and 4 for BGRA and BGRX. The sent stride adds the
        // pad: UYVY 64 wide gives 128 + 16 = 144 bytes per row over 36 rows (5184 bytes), and BGRX
        // 8 wide gives 32 + 4 = 36.
        const int row = c.fourcc == NDIlib_FourCC_video_type_UYVY ? c.x * 2 : c.x * 4;
        auto pixels = pattern(static_cast<std::size_t>((row + c.pad) * c.y), ++seed);
        auto f = video_frame(c.fourcc, c.x, c.y, pixels.data(), row + c.pad);
        // A per-frame metadata string numbered by seed, which tells the frames apart on arrival.
        std::string meta = "<frame n=\"" + std::to_string(seed) + "\"/>";
        f.p_metadata = meta.c_str();
        rt().NDIlib_send_send_video_async_v2(sender.s, &f);

        NDIlib_video_frame_v2_t got{};
        NDIlib_metadata_frame_t first{};
        if (seed == 1) {  // the capabilities come before the first picture
            // The raw capture call is used rather than the helper, so a picture arriving before
            // the capabilities fails here instead of being skipped.
            ASSERT_EQ(rt().NDIlib_recv_capture_v2(receiver.r, &got, nullptr, &first, patience_ms), NDIlib_frame_type_metadata);
            EXPECT_EQ(std::string(first.p_data), caps);
            EXPECT_EQ(first.length, static_cast<int>(caps.size() + 1));
            rt().NDIlib_recv_free_metadata(receiver.r, &first);
        }
        ASSERT_EQ(capture(receiver.r, NDIlib_frame_type_video, &got, nullptr, nullptr), NDIlib_frame_type_video);
        EXPECT_TRUE(rt().NDIlib_recv_ptz_is_supported(receiver.r));
        EXPECT_EQ(static_cast<uint32_t>(got.FourCC), c.fourcc);
        EXPECT_EQ(got.xres, c.x);
        EXPECT_EQ(got.yres, c.y);
        EXPECT_EQ(got.frame_rate_N, 60000);
        EXPECT_EQ(got.frame_rate_D, 1001);
        EXPECT_EQ(got.frame_format_type, NDIlib_frame_format_type_progressive);
        EXPECT_EQ(got.timecode, 777);
        EXPECT_GT(got.timestamp, 0);
        // The received stride is the packed row, so the sent frame's padding is dropped in
        // transit. Rows are then compared at each side's own stride.
        EXPECT_EQ(got.line_stride_or_data_size_in_bytes, row);
        ASSERT_NE(got.p_metadata, nullptr);
        EXPECT_EQ(std::string(got.p_metadata), meta);
        for (int y = 0; y < c.y; ++y)
            ASSERT_EQ(std::memcmp(got.p_data + y * row, pixels.data() + y * (row + c.pad), static_cast<std::size_t>(row)), 0)
                << "row " << y;
        rt().NDIlib_recv_free_video_v2(receiver.r, &got);
    }
}

TEST_F(Runtime, AudioArrivesPlanarAtTheReferenceLevel) {
    SenderHandle sender("Audio");
    ReceiverHandle receiver(sender.source(), NDIlib_recv_bandwidth_audio_only);
    ASSERT_TRUE(connected(sender, 1));
    constexpr int channels = 2, samples = 480;
    std::vector<int32_t> interleaved(channels * samples);
    for (int i = 0; i < samples; ++i) {
        // Channel 0 is a sine at almost full scale. Channel 1 is a third of it, negated, plus a
        // rising offset, so the two channels differ.
        interleaved[2 * i] = static_cast<int32_t>(std::lround(std::sin(i * 0.05) * 2147483000.0));
        interleaved[2 * i + 1] = -interleaved[2 * i] / 3 + i;
    }
    // Level 20, then level 0. As the audio case in PtzTest shows, level L scales full scale to
    // 10^(L/20), so the floats are ten times larger at 20 than at 0.
    for (int level : {20, 0}) {
        NDIlib_audio_frame_interleaved_32s_t a{48000, channels, samples, NDIlib_send_timecode_synthesize, level,
                                               interleaved.data()};
        rt().NDIlib_util_send_send_audio_interleaved_32s(sender.s, &a);
        NDIlib_audio_frame_v2_t got{};
        ASSERT_EQ(capture(receiver.r, NDIlib_frame_type_audio, nullptr, &got, nullptr), NDIlib_frame_type_audio);
        EXPECT_EQ(got.sample_rate, 48000);
        ASSERT_EQ(got.no_channels, channels);
        ASSERT_EQ(got.no_samples, samples);
        // In the planar float layout, each channel's 480 samples take 480 × 4 = 1920 bytes.
        ASSERT_EQ(got.channel_stride_in_bytes, samples * 4);
        // Back to 32-bit: within one LSB of 24-bit audio (the precision a float carries).
        const double to_int = 2147483648.0 / std::pow(10.0, level / 20.0);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                ASSERT_NEAR(got.p_data[c * samples + i] * to_int, interleaved[i * channels + c], 256.0) << c << "," << i;
        rt().NDIlib_recv_free_audio_v2(receiver.r, &got);
    }
    // The v3 capture hands out the same samples as FLTp.
    NDIlib_audio_frame_interleaved_32s_t a{44100, channels, samples, 5, 0, interleaved.data()};
    rt().NDIlib_util_send_send_audio_interleaved_32s(sender.s, &a);
    NDIlib_audio_frame_v3_t got3{};
    ASSERT_EQ(rt().NDIlib_recv_capture_v3(receiver.r, nullptr, &got3, nullptr, patience_ms), NDIlib_frame_type_audio);
    EXPECT_EQ(got3.FourCC, NDIlib_FourCC_audio_type_FLTP);
    EXPECT_EQ(got3.sample_rate, 44100);
    EXPECT_EQ(got3.timecode, 5);
    rt().NDIlib_recv_free_audio_v3(receiver.r, &got3);
}

TEST_F(Runtime, MetadataTallyAndPtzTravelBothWays) {
    SenderHandle sender("Control");
    // Receivers with metadata-only and lowest bandwidth both still receive metadata and send tally
    // and PTZ.
    ReceiverHandle a(sender.source(), NDIlib_recv_bandwidth_metadata_only);
    ReceiverHandle b(sender.source(), NDIlib_recv_bandwidth_lowest);
    ASSERT_TRUE(connected(sender, 2));

    // Sender to receivers.
    char text[] = "<hello to=\"all\"/>";
    // Length 0 and timecode 99; each receiver must see the same text and timecode.
    NDIlib_metadata_frame_t m{0, 99, text};
    rt().NDIlib_send_send_metadata(sender.s, &m);
    for (auto r : {a.r, b.r}) {
        NDIlib_metadata_frame_t got{};
        ASSERT_EQ(capture(r, NDIlib_frame_type_metadata, nullptr, nullptr, &got), NDIlib_frame_type_metadata);
        EXPECT_STREQ(got.p_data, text);
        EXPECT_EQ(got.timecode, 99);
        rt().NDIlib_recv_free_metadata(r, &got);
    }

    // Tally: the union over receivers; a change is reported once.
    NDIlib_tally_t t{};
    // A zero-timeout call takes whatever change is already pending, so each later call reports
    // only the change made just before it.
    rt().NDIlib_send_get_tally(sender.s, &t, 0);
    NDIlib_tally_t program{true, false}, preview{false, true}, off{false, false};
    ASSERT_TRUE(rt().NDIlib_recv_set_tally(a.r, &program));
    // Returns true when the tally changed within the wait, and fills t with the current state.
    ASSERT_TRUE(rt().NDIlib_send_get_tally(sender.s, &t, patience_ms));
    EXPECT_TRUE(t.on_program);
    EXPECT_FALSE(t.on_preview);
    rt().NDIlib_recv_set_tally(b.r, &preview);
    ASSERT_TRUE(rt().NDIlib_send_get_tally(sender.s, &t, patience_ms));
    // a on program and b on preview combine to both on: the state is the union over the receivers.
    EXPECT_TRUE(t.on_program && t.on_preview);
    // Nothing has changed since the last report, so this call waits its 50 ms and returns false.
    EXPECT_FALSE(rt().NDIlib_send_get_tally(sender.s, &t, 50));
    // Turning a off leaves b's preview, so program drops while preview stays.
    rt().NDIlib_recv_set_tally(a.r, &off);
    ASSERT_TRUE(rt().NDIlib_send_get_tally(sender.s, &t, patience_ms));
    EXPECT_FALSE(t.on_program);
    EXPECT_TRUE(t.on_preview);

    // Receiver to sender: PTZ elements as the camera parses them.
    struct Call {
        bool (*send)(NDIlib_recv_instance_t);
        const char* expected;
    } calls[] = {
        {[](NDIlib_recv_instance_t r) { return rt().NDIlib_recv_ptz_zoom(r, 0.25f); }, "<ntk_ptz_zoom zoom=\"0.250000\"/>"},
        {[](NDIlib_recv_instance_t r) { return rt().NDIlib_recv_ptz_zoom_speed(r, -1.f); },
         "<ntk_ptz_zoom_speed zoom_speed=\"-1.000000\"/>"},
        {[](NDIlib_recv_instance_t r) { return rt().NDIlib_recv_ptz_pan_tilt(r, 0.5f, -0.5f); },
         "<ntk_ptz_pan_tilt pan=\"0.500000\" tilt=\"-0.500000\"/>"},
        {[](NDIlib_recv_instance_t r) { return rt().NDIlib_recv_ptz_pan_tilt_speed(r, 0.f, 1.f); },
         "<ntk_ptz_pan_tilt_speed pan_speed=\"0.000000\" tilt_speed=\"1.000000\"/>"},
        {[](NDIlib_recv_instance_t r) { return rt().NDIlib_recv_ptz_store_preset(r, 7); },
         "<ntk_ptz_store_preset index=\"7\"/>"},
        {[](NDIlib_recv_instance_t r) { return rt().NDIlib_recv_ptz_recall_preset(r, 3, 1.f); },
         "<ntk_ptz_recall_preset index=\"3\" speed=\"1.000000\"/>"},
        {[](NDIlib_recv_instance_t r) { return rt().NDIlib_recv_ptz_auto_focus(r); }, "<ntk_ptz_focus mode=\"auto\"/>"},
        {[](NDIlib_recv_instance_t r) { return rt().NDIlib_recv_ptz_focus(r, 0.75f); },
         "<ntk_ptz_focus mode=\"manual\" distance=\"0.750000\"/>"},
        {[](NDIlib_recv_instance_t r) { return rt().NDIlib_recv_ptz_focus_speed(r, -0.5f); },
         "<ntk_ptz_focus_speed focus_speed=\"-0.500000\"/>"},
        {[](NDIlib_recv_instance_t r) { return rt().NDIlib_recv_ptz_white_balance_manual(r, 0.9f, 0.1f); },
         "<ntk_ptz_white_balance mode=\"manual\" red=\"0.900000\" blue=\"0.100000\"/>"},
        {[](NDIlib_recv_instance_t r) { return rt().NDIlib_recv_ptz_exposure_manual(r, 0.5f); },
         "<ntk_ptz_exposure mode=\"manual\" value=\"0.500000\"/>"},
    };
    // Each call must succeed and produce exactly its element at the sender, with a length that
    // counts the terminating zero.
    for (const auto& c : calls) {
        ASSERT_TRUE(c.send(a.r)) << c.expected;
        NDIlib_metadata_frame_t got{};
        ASSERT_EQ(rt().NDIlib_send_capture(sender.s, &got, patience_ms), NDIlib_frame_type_metadata) << c.expected;
        EXPECT_STREQ(got.p_data, c.expected);
        EXPECT_EQ(got.length, static_cast<int>(std::strlen(c.expected) + 1));
        rt().NDIlib_send_free_metadata(sender.s, &got);
    }
    // After all eleven calls nothing more is queued, so no call sent a second message.
    EXPECT_EQ(rt().NDIlib_send_capture(sender.s, nullptr, 20), NDIlib_frame_type_none);
}

TEST_F(Runtime, BandwidthChoosesTheStream) {
    SenderHandle sender("Streams");
    // The compressed colour format hands compressed frames on as sent, so the highest and lowest
    // receivers see the SHQ bytes themselves.
    ReceiverHandle high(sender.source(), NDIlib_recv_bandwidth_highest, NDIlib_recv_color_format_compressed);
    ReceiverHandle low(sender.source(), NDIlib_recv_bandwidth_lowest, NDIlib_recv_color_format_compressed);
    ReceiverHandle audio(sender.source(), NDIlib_recv_bandwidth_audio_only);
    ReceiverHandle meta(sender.source(), NDIlib_recv_bandwidth_metadata_only);
    ASSERT_TRUE(connected(sender, 4));

    // Without a preview stream the lowest bandwidth gets the full stream.
    auto uyvy = pattern(16 * 2 * 8, 3);
    auto plain = video_frame(NDIlib_FourCC_video_type_UYVY, 16, 8, uyvy.data(), 0);
    rt().NDIlib_send_send_video_v2(sender.s, &plain);
    for (auto r : {high.r, low.r}) {
        NDIlib_video_frame_v2_t v{};
        ASSERT_EQ(capture(r, NDIlib_frame_type_video, &v, nullptr, nullptr), NDIlib_frame_type_video);
        EXPECT_EQ(v.FourCC, NDIlib_FourCC_video_type_UYVY);
        rt().NDIlib_recv_free_video_v2(r, &v);
    }

    // Compressed frames travel as they are; the preview (lower case) goes to the lowest only.
    auto full_bytes = pattern(1000, 1), preview_bytes = pattern(300, 2);
    auto full = video_frame(NDIlib_FourCC_video_type_SHQ2, 1920, 1080, full_bytes.data(), 1000);
    auto preview = video_frame(NDIlib_FourCC_video_type_shq2, 640, 360, preview_bytes.data(), 300);
    // The preview goes first, then the full frame, the audio and the metadata, so the metadata
    // comes last for every receiver.
    rt().NDIlib_send_send_video_async_v2(sender.s, &preview);
    rt().NDIlib_send_send_video_async_v2(sender.s, &full);
    // Two channels of 100 zero samples.
    int32_t samples[2 * 100] = {};
    NDIlib_audio_frame_interleaved_32s_t a{48000, 2, 100, 0, 0, samples};
    rt().NDIlib_util_send_send_audio_interleaved_32s(sender.s, &a);
    char text[] = "<x/>";
    NDIlib_metadata_frame_t m{0, 0, text};
    rt().NDIlib_send_send_metadata(sender.s, &m);

    struct Expect {
        NDIlib_recv_instance_t r;
        const char* who;
        int video_width;  // 0: no video
        bool audio;
    } expectations[] = {{high.r, "highest", 1920, true}, {low.r, "lowest", 640, true},
                        {audio.r, "audio only", 0, true}, {meta.r, "metadata only", 0, false}};
    for (const auto& e : expectations) {
        // The metadata frame was sent last: once it is queued, everything meant for the receiver is.
        NDIlib_recv_queue_t q{};
        eventually([&] {
            rt().NDIlib_recv_get_queue(e.r, &q);
            return q.metadata_frames > 0;
        });
        // Exactly one metadata frame, the one sent, for every bandwidth.
        ASSERT_EQ(q.metadata_frames, 1) << e.who;
    }
    for (const auto& e : expectations) {
        NDIlib_recv_queue_t q{};
        rt().NDIlib_recv_get_queue(e.r, &q);
        // Video goes only to highest and lowest; audio goes to every receiver except metadata
        // only.
        EXPECT_EQ(q.video_frames, e.video_width ? 1 : 0) << e.who;
        EXPECT_EQ(q.audio_frames, e.audio ? 1 : 0) << e.who;
        if (!e.video_width) continue;
        NDIlib_video_frame_v2_t v{};
        ASSERT_EQ(rt().NDIlib_recv_capture_v2(e.r, &v, nullptr, nullptr, patience_ms), NDIlib_frame_type_video) << e.who;
        EXPECT_EQ(v.xres, e.video_width) << e.who;
        // The 1920-wide frame must carry the full stream's 1000 bytes, and the 640-wide one the
        // preview's 300.
        const auto& sent = e.video_width == 1920 ? full_bytes : preview_bytes;
        ASSERT_EQ(v.line_stride_or_data_size_in_bytes, static_cast<int>(sent.size()));
        EXPECT_EQ(std::memcmp(v.p_data, sent.data(), sent.size()), 0);
        rt().NDIlib_recv_free_video_v2(e.r, &v);
    }
}

#ifdef VOR_NDI_HAVE_SPEEDHQ
TEST_F(Runtime, SpeedHqFramesAreDecodedToUyvyOrHandedOnAsTheyAre) {
    SenderHandle sender("SpeedHQ");
    // With the default colour format, SHQ frames arrive decoded to UYVY; the second receiver asks
    // for compressed frames and gets the code itself.
    ReceiverHandle decoded(sender.source(), NDIlib_recv_bandwidth_highest);
    ReceiverHandle compressed(sender.source(), NDIlib_recv_bandwidth_highest, NDIlib_recv_color_format_compressed);
    ASSERT_TRUE(connected(sender, 2));
    constexpr int w = 96, h = 48;
    // Every byte lies in 16..215, from 16 + (x + 3y) mod 200; for example, row 1 column 0 is 19.
    std::vector<uint8_t> picture(w * 2 * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 2; ++x) picture[static_cast<std::size_t>(y * w * 2 + x)] = static_cast<uint8_t>(16 + (x + 3 * y) % 200);
    for (auto chroma : {speedhq::Chroma::yuv422, speedhq::Chroma::yuv420}) {
        std::vector<uint8_t> code;
        speedhq::EncodeOptions options;
        options.chroma = chroma;
        ASSERT_EQ(speedhq::encode_uyvy(picture.data(), w * 2, w, h, options, code), speedhq::Result::ok);
        // 4:2:2 code is sent as SHQ2 and 4:2:0 code as SHQ0.
        const uint32_t fourcc = chroma == speedhq::Chroma::yuv422 ? NDIlib_FourCC_video_type_SHQ2 : NDIlib_FourCC_video_type_SHQ0;
        auto f = video_frame(fourcc, w, h, code.data(), static_cast<int>(code.size()));
        rt().NDIlib_send_send_video_async_v2(sender.s, &f);

        // Decoded by the runtime exactly as the codec decodes it.
        std::vector<uint8_t> expected(w * 2 * h);
        // The expected picture is the codec's own decoding of the code, not the original, since
        // SpeedHQ is lossy. The runtime's output must match it byte for byte.
        ASSERT_EQ(speedhq::decode_uyvy(code, chroma, w, h, expected.data(), w * 2), speedhq::Result::ok);
        NDIlib_video_frame_v2_t v{};
        ASSERT_EQ(capture(decoded.r, NDIlib_frame_type_video, &v, nullptr, nullptr), NDIlib_frame_type_video);
        EXPECT_EQ(v.FourCC, NDIlib_FourCC_video_type_UYVY);
        // Decoded UYVY has a packed stride of 96 × 2 = 192 bytes.
        ASSERT_EQ(v.line_stride_or_data_size_in_bytes, w * 2);
        EXPECT_EQ(std::memcmp(v.p_data, expected.data(), expected.size()), 0);
        rt().NDIlib_recv_free_video_v2(decoded.r, &v);

        ASSERT_EQ(capture(compressed.r, NDIlib_frame_type_video, &v, nullptr, nullptr), NDIlib_frame_type_video);
        EXPECT_EQ(static_cast<uint32_t>(v.FourCC), fourcc);
        // The compressed receiver's size field equals the code's length, and its bytes are the
        // code itself.
        ASSERT_EQ(v.line_stride_or_data_size_in_bytes, static_cast<int>(code.size()));
        EXPECT_EQ(std::memcmp(v.p_data, code.data(), code.size()), 0);
        rt().NDIlib_recv_free_video_v2(compressed.r, &v);
    }
    // A frame that does not decode is not handed out: the next picture is the good one after it.
    std::vector<uint8_t> junk(200, 0xAB);
    // First 200 bytes of 0xAB with timecode 1, then a UYVY picture with timecode 2; the decoded
    // receiver's next picture must carry timecode 2.
    auto bad = video_frame(NDIlib_FourCC_video_type_SHQ2, w, h, junk.data(), 200);
    bad.timecode = 1;
    rt().NDIlib_send_send_video_v2(sender.s, &bad);
    auto good = video_frame(NDIlib_FourCC_video_type_UYVY, w, h, picture.data(), 0);
    good.timecode = 2;
    rt().NDIlib_send_send_video_v2(sender.s, &good);
    NDIlib_video_frame_v2_t v{};
    ASSERT_EQ(capture(decoded.r, NDIlib_frame_type_video, &v, nullptr, nullptr), NDIlib_frame_type_video);
    EXPECT_EQ(v.timecode, 2);
    rt().NDIlib_recv_free_video_v2(decoded.r, &v);
}
#endif

TEST_F(Runtime, SixteenReceiversEachGetEveryFrame) {
    SenderHandle sender("Many");
    std::vector<std::unique_ptr<ReceiverHandle>> receivers;
    for (int i = 0; i < 16; ++i)
        receivers.push_back(std::make_unique<ReceiverHandle>(sender.source(), NDIlib_recv_bandwidth_highest));
    ASSERT_TRUE(connected(sender, 16));
    // Each frame goes out once every receiver has the one before, so none is dropped for want of
    // time (how fast they keep up: bench/NdiRuntimeBench.cpp).
    constexpr int frames = 40;
    // counts(16) value-initialises each atomic to zero. The vector is never resized, since atomics
    // cannot be moved.
    std::vector<std::atomic<int>> counts(16);
    std::vector<std::thread> threads;
    std::atomic<bool> order_ok{true};
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < frames; ++n) {
                NDIlib_video_frame_v2_t v{};
                // A capture timeout ends the thread early and leaves its count short, which the
                // check after the joins reports.
                if (capture(receivers[static_cast<std::size_t>(i)]->r, NDIlib_frame_type_video, &v, nullptr, nullptr) !=
                    NDIlib_frame_type_video)
                    return;
                // Frame n carries timecode n, so any other value means a frame arrived out of
                // order or one was skipped.
                if (v.timecode != n) order_ok = false;
                ++counts[static_cast<std::size_t>(i)];
                rt().NDIlib_recv_free_video_v2(receivers[static_cast<std::size_t>(i)]->r, &v);
            }
        });
    auto pixels = pattern(320 * 2 * 180, 5);
    for (int n = 0; n < frames; ++n) {
        auto f = video_frame(NDIlib_FourCC_video_type_UYVY, 320, 180, pixels.data(), 0);
        f.timecode = n;
        rt().NDIlib_send_send_video_v2(sender.s, &f);
        // The next frame goes out only once every count has passed n. If a receiver falls behind
        // beyond the patience, sending stops and the count check below fails.
        if (!eventually([&] {
                return std::all_of(counts.begin(), counts.end(), [&](const std::atomic<int>& c) { return c > n; });
            }))
            break;
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(counts[static_cast<std::size_t>(i)], frames) << "receiver " << i;
    EXPECT_TRUE(order_ok);
}

TEST_F(Runtime, TwoThreadsSendOnOneSenderWhileAReceiverIsDestroyedInCapture) {
    SenderHandle sender("Busy");
    ReceiverHandle watcher(sender.source(), NDIlib_recv_bandwidth_highest);
    auto doomed = std::make_unique<ReceiverHandle>(sender.source(), NDIlib_recv_bandwidth_highest);
    ASSERT_TRUE(connected(sender, 2));
    // Stopped and joined however the test ends.
    auto send = [&](std::stop_token stop, uint32_t fourcc) {
        // 64 × 4 × 32 = 8192 bytes, enough for BGRA rows; UYVY with stride 0 uses the first half.
        auto pixels = pattern(64 * 4 * 32, 1);
        while (!stop.stop_requested()) {
            auto f = video_frame(fourcc, 64, 32, pixels.data(), 0);
            rt().NDIlib_send_send_video_v2(sender.s, &f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::jthread t1(send, NDIlib_FourCC_video_type_UYVY), t2(send, NDIlib_FourCC_video_type_BGRA);
    // A thread parked in capture with nothing to take (metadata only) while the receiver goes.
    // Pictures pile up in the receiver's queue while nobody captures; a capture that takes
    // metadata only drops them, so an empty queue shows that the thread is inside the capture.
    NDIlib_recv_instance_t r = doomed->r;
    const auto queued_video = [&] {
        NDIlib_recv_queue_t q{};
        rt().NDIlib_recv_get_queue(r, &q);
        return q.video_frames;
    };
    // Pictures must first pile up, so that the queue emptying later shows the capture has started.
    ASSERT_TRUE(eventually([&] { return queued_video() > 0; }));
    std::atomic<int> result{-1};
    std::thread capturer([&] {
        NDIlib_metadata_frame_t m{};
        // Only a metadata pointer and a time-out of 4 × 60000 ms = 240 s, so this capture can end
        // early only by being woken.
        result = rt().NDIlib_recv_capture_v2(r, nullptr, nullptr, &m, 4 * patience_ms);
    });
    const bool inside = eventually([&] { return queued_video() == 0; });
    const auto t0 = Clock::now();
    // Destroyed while the capturer is inside capture; the join returns once that capture wakes.
    doomed.reset();
    capturer.join();
    ASSERT_TRUE(inside);
    // Destroying wakes the capture long before its time-out (how soon: bench/NdiRuntimeBench.cpp).
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2 * patience_ms));
    // The woken capture reports no frame.
    EXPECT_EQ(result, NDIlib_frame_type_none);

    // Both threads' pictures reach the watcher; a thread starved on a busy machine may send its first
    // picture late, so the watcher takes pictures until it saw both kinds or a hang is plain.
    int uyvy = 0, bgra = 0;
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while ((uyvy == 0 || bgra == 0) && Clock::now() < give_up) {
        NDIlib_video_frame_v2_t v{};
        if (capture(watcher.r, NDIlib_frame_type_video, &v, nullptr, nullptr) != NDIlib_frame_type_video) break;
        (v.FourCC == NDIlib_FourCC_video_type_UYVY ? uyvy : bgra)++;
        rt().NDIlib_recv_free_video_v2(watcher.r, &v);
    }
    EXPECT_GT(uyvy, 0);
    EXPECT_GT(bgra, 0);
}

namespace {

using ndi::wire::Bytes;

// Twelve bytes: magic, type and length, each written low byte first, so length 100 becomes 64 00
// 00 00. Passing another magic builds a header with a bad one.
Bytes header(uint32_t type, uint32_t length, uint32_t magic = ndi::wire::magic) {
    Bytes h;
    for (uint32_t v : {magic, type, length})
        for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return h;
}

// Takes the first buffer by value, so callers can move it in and append without another copy.
Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What a hostile peer writes. A refused message makes the runtime hang up; a message cut short
// leaves it waiting for the rest until the peer goes. Either way nobody else is harmed.
struct Hostile {
    const char* what;
    Bytes bytes;
    // False for cases that stop short: the runtime waits for more bytes rather than hanging up, so
    // play does not look for a hang-up.
    bool refused = true;
};

std::vector<Hostile> hostile_to_sender() {
    using namespace ndi::wire;
    // A valid hello from a receiver, put in front of the cases that the sender checks only after
    // the handshake.
    const auto hello = make_hello({100, protocol_version, "x"});
    // Each case breaks one rule: a bad magic, a type outside the enum, a length above
    // max_to_sender, a frame before the hello, a hello of version 99, video sent the wrong way, or
    // a 2-byte tally payload. The last two stop partway through a message.
    return {
        {"bad magic", header(1, 8, 0x12345678)},
        {"unknown type", header(77, 0)},
        {"length beyond the limit", header(5, 0x7fffffff)},
        {"frame before hello", make_text(Type::metadata, 0, "x")},
        {"hello of another version", make_hello({100, 99, "x"})},
        {"video from a receiver", join(hello, make_video({}, nullptr, 0, 0, 0, ""))},
        {"bad tally", join(hello, join(header(6, 2), {7, 7}))},
        {"truncated header", {0x56, 0x4E}, false},
        {"truncated payload", join(hello, header(5, 100)), false},
    };
}

std::vector<Hostile> hostile_to_receiver() {
    using namespace ndi::wire;
    // A valid 4 × 2 UYVY frame: 4 pixels × 2 bytes = 8 bytes a row, stride 8, 16 bytes of picture,
    // which the 64-byte buffer covers.
    VideoDesc d;
    d.xres = 4;
    d.yres = 2;
    d.fourcc = NDIlib_FourCC_video_type_UYVY;
    d.stride_or_size = 8;
    std::vector<uint8_t> pixels(64);
    auto wrong_stride = d;
    // A stride of 9 disagrees with the 8-byte rows the width gives.
    wrong_stride.stride_or_size = 9;
    auto zero = d;
    zero.xres = 0;
    // 48000 Hz, zero channels and 10 samples.
    AudioDesc a{48000, 0, 10, 0, 0};
    auto truncated = make_video(d, pixels.data(), 8, 8, 2, "");
    // Drops the last 3 bytes, so the receiver waits for the rest of the payload until the peer
    // closes.
    truncated.resize(truncated.size() - 3);
    return {
        {"bad magic", header(3, 8, 0)},
        {"length beyond the limit", header(3, 0xffffffffu)},
        {"hello from a sender", make_hello({0, protocol_version, ""})},
        {"video with a wrong stride", make_video(wrong_stride, pixels.data(), 8, 8, 2, "")},
        {"video of zero width", make_video(zero, pixels.data(), 8, 8, 2, "")},
        {"audio without channels", make_audio(a, nullptr, 0, "")},
        {"short frame then close", truncated, false},
    };
}

// Writes the case and, for a refused one, checks that the runtime hangs up.
void play(ndi::net::Socket& s, const Hostile& h) {
    // Never set, so send_all and recv_all run until they finish or fail.
    std::atomic<bool> stop{false};
    ndi::net::send_all(s, h.bytes.data(), h.bytes.size(), stop);
    if (h.refused) {
        bool hung_up = false;
        char c;
        const auto end = Clock::now() + std::chrono::milliseconds(patience_ms);
        while (!hung_up && Clock::now() < end)
            hung_up = ndi::net::wait_readable({&s}, 50) == 0 && !ndi::net::recv_all(s, &c, 1, stop);
        EXPECT_TRUE(hung_up) << h.what;
    }
    // Closed in every case; for a cut-short case this close is what ends the connection.
    s.close();
}

}  // namespace

TEST_F(Runtime, HostileReceiversAreRefusedWithoutHarmToOthers) {
    ndi::net::WinsockUser winsock;
    SenderHandle sender("Hostile In");
    ReceiverHandle good(sender.source(), NDIlib_recv_bandwidth_highest);
    ASSERT_TRUE(connected(sender, 1));
    const auto ep = ndi::net::parse_endpoint(sender.source().p_url_address);
    ASSERT_TRUE(ep);
    std::atomic<bool> stop{false};
    // A fresh connection per case, since a refused case ends its connection.
    for (const auto& h : hostile_to_sender()) {
        auto s = ndi::net::tcp_connect(*ep, patience_ms, stop);
        ASSERT_TRUE(s.valid()) << h.what;
        play(s, h);
    }
    // After every hostile connection, the good receiver still gets a picture of 32 × 2 × 8 = 512
    // bytes of UYVY.
    auto pixels = pattern(32 * 2 * 8, 9);
    auto f = video_frame(NDIlib_FourCC_video_type_UYVY, 32, 8, pixels.data(), 0);
    rt().NDIlib_send_send_video_v2(sender.s, &f);
    NDIlib_video_frame_v2_t v{};
    ASSERT_EQ(capture(good.r, NDIlib_frame_type_video, &v, nullptr, nullptr), NDIlib_frame_type_video);
    rt().NDIlib_recv_free_video_v2(good.r, &v);
    // A hostile connection the test closed itself leaves the count once the sender sees the hang-up.
    int count = -1;
    // The count is stored inside the check, so on timeout the expectation reports the last value
    // read.
    eventually([&] { return (count = rt().NDIlib_send_get_no_connections(sender.s, 0)) == 1; });
    EXPECT_EQ(count, 1);
}

TEST_F(Runtime, HostileSendersAreRefused) {
    ndi::net::WinsockUser winsock;
    // A listener on any free port stands in for a sender, and the receiver is pointed at it
    // through a fake source whose URL names that port.
    auto listener = ndi::net::tcp_listen_any();
    const uint16_t port = ndi::net::local_port(listener);
    ASSERT_TRUE(listener.valid());
    const std::string url = "127.0.0.1:" + std::to_string(port);
    NDIlib_source_t fake{"FAKE (Hostile)", url.c_str()};
    ReceiverHandle receiver(fake, NDIlib_recv_bandwidth_highest);
    std::atomic<bool> stop{false};
    for (const auto& h : hostile_to_receiver()) {
        // The receiver comes back after each refusal.
        ASSERT_EQ(ndi::net::wait_readable({&listener}, patience_ms), 0) << h.what;
        auto s = ndi::net::tcp_accept(listener, nullptr);
        ASSERT_TRUE(s.valid()) << h.what;
        uint8_t hello[ndi::wire::header_size];
        // Reads only the 12-byte header of the receiver's hello; play then writes the hostile
        // bytes.
        ASSERT_TRUE(ndi::net::recv_all(s, hello, sizeof hello, stop)) << h.what;
        play(s, h);
        NDIlib_video_frame_v2_t v{};
        NDIlib_audio_frame_v2_t a{};
        NDIlib_metadata_frame_t m{};
        // With a zero time-out, this shows that nothing from a hostile sender reached the
        // receiver's queue.
        EXPECT_EQ(rt().NDIlib_recv_capture_v2(receiver.r, &v, &a, &m, 0), NDIlib_frame_type_none) << h.what;
    }
}

// A receiver that sends control messages and leaves at once: the sender, blocked writing video to it,
// finds it gone, perhaps before its reader has read what came first. That must still be read.
TEST_F(Runtime, WhatAReceiverSentJustBeforeItWentIsStillTaken) {
    ndi::net::WinsockUser winsock;
    SenderHandle sender("Leaving");
    const auto ep = ndi::net::parse_endpoint(sender.source().p_url_address);
    ASSERT_TRUE(ep);
    std::atomic<bool> stop{false};
    // Five rounds, each with a fresh connection.
    for (int round = 0; round < 5; ++round) {
        auto s = ndi::net::tcp_connect(*ep, patience_ms, stop);
        ASSERT_TRUE(s.valid());
        // A default Hello: bandwidth 100, the current protocol version and an empty name.
        const auto hello = ndi::wire::make_hello({});
        ASSERT_TRUE(ndi::net::send_all(s, hello.data(), hello.size(), stop));
        ASSERT_TRUE(connected(sender, 1));
        // More video than the socket buffers hold, never read: the sender's writer is left waiting.
        auto pixels = pattern(1920 * 2 * 1080, round);
        auto f = video_frame(NDIlib_FourCC_video_type_UYVY, 1920, 1080, pixels.data(), 0);
        for (int i = 0; i < 16; ++i) rt().NDIlib_send_send_video_v2(sender.s, &f);
        constexpr int messages = 200;
        ndi::wire::Bytes burst;
        for (int i = 0; i < messages; ++i) {
            const std::string text = "<m n=\"" + std::to_string(i) + "\"/>";
            // 200 metadata messages, each with timecode i and text <m n="i"/>, written in one send
            // after the video.
            burst = join(std::move(burst), ndi::wire::make_text(ndi::wire::Type::metadata, i, text));
        }
        ASSERT_TRUE(ndi::net::send_all(s, burst.data(), burst.size(), stop));
        // Reset rather than close: the connection is gone for the writer at once.
        linger abort{1, 0};
        // Linger on with zero seconds makes close reset the connection rather than shut it down in
        // order.
        setsockopt(s.native(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
        s.close();
        // All 200 must come out in order, the i-th with timecode i.
        for (int i = 0; i < messages; ++i) {
            NDIlib_metadata_frame_t got{};
            ASSERT_EQ(rt().NDIlib_send_capture(sender.s, &got, patience_ms), NDIlib_frame_type_metadata)
                << "round " << round << ": message " << i << " was lost";
            EXPECT_EQ(got.timecode, i);
            rt().NDIlib_send_free_metadata(sender.s, &got);
        }
        // The sender's count returns to zero before the next round connects.
        ASSERT_TRUE(eventually([&] { return rt().NDIlib_send_get_no_connections(sender.s, 0) == 0; }));
    }
}

TEST_F(Runtime, UnloadingLeavesNothingRunning) {
    {
        SenderHandle sender("Unload");
        ReceiverHandle receiver(sender.source(), NDIlib_recv_bandwidth_lowest);
        FinderHandle finder;
        // A framesync is made and destroyed on the receiver, so unloading also follows its use.
        auto fs = rt().NDIlib_framesync_create(receiver.r);
        ASSERT_NE(fs, nullptr);
        rt().NDIlib_framesync_destroy(fs);
        ASSERT_TRUE(connected(sender, 1));
    }
    // Unloading returns once nothing of the runtime runs (how soon: bench/NdiRuntimeBench.cpp).
    const auto t0 = Clock::now();
    // unload_runtime must report success and return within the patience.
    EXPECT_TRUE(unload_runtime());
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(patience_ms));
    // Reaching the runtime again loads it, and a new sender can then be created.
    ASSERT_TRUE(runtime().complete);  // and it loads again
    SenderHandle again("Again");
    EXPECT_NE(again.s, nullptr);
}
