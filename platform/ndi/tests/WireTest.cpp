/*
 * Tests of the wire codec that build messages with make_video, make_audio, make_hello, make_tally
 * and make_text, then check the header and the parse functions against them. Round trips check
 * that fields and sample or pixel bytes come back intact. Every truncated payload, inconsistent
 * description and malformed header must be refused.
 */
#include "wire.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ndi::wire;

namespace {

// Drops the fixed-size header and wraps the rest in a shared buffer, because parse_video and
// parse_audio take one and return views into it through payload and data_offset.
SharedBytes payload_of(const Bytes& msg) {
    return std::make_shared<const Bytes>(msg.begin() + header_size, msg.end());
}

VideoDesc uyvy_desc(int x, int y) {
    VideoDesc d;
    d.xres = x;
    d.yres = y;
    d.fourcc = 0x59565955;
    d.rate_n = 30000;
    d.rate_d = 1001;
    d.aspect = 16.f / 9.f;
    // The stride is set to exactly one packed row, which the parser requires for this format.
    d.stride_or_size = static_cast<std::int32_t>(row_bytes(d.fourcc, x));
    d.timecode = 1234;
    d.timestamp = 5678;
    return d;
}

Bytes uyvy_message(int x, int y, std::size_t stride_pad = 0) {
    // Rows are spaced stride bytes apart in the source buffer, but only row bytes of each are
    // handed to make_video, so padding is never sent.
    const std::size_t row = row_bytes(0x59565955, x), stride = row + stride_pad;
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(y));
    // Each byte is its index times 7, truncated to 8 bits, so a misplaced row or byte shows up as
    // a wrong value.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
    return make_video(uyvy_desc(x, y), pixels.data(), row, stride, static_cast<std::size_t>(y), "<m/>");
}

}  // namespace

TEST(Wire, VideoRoundTripPacksRowsTightly) {
    // Width 6 gives 12-byte rows, here spaced 17 apart; packed row y, byte x must equal source
    // byte (y*17+x)*7, for example row 1, byte 0 is 119.
    const Bytes msg = uyvy_message(6, 3, 5);
    const auto h = parse_header(msg.data(), max_to_receiver);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->type, Type::video);
    EXPECT_EQ(h->length, msg.size() - header_size);
    const auto v = parse_video(payload_of(msg));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->desc.xres, 6);
    EXPECT_EQ(v->desc.yres, 3);
    EXPECT_EQ(v->desc.rate_n, 30000);
    EXPECT_EQ(v->desc.timecode, 1234);
    EXPECT_EQ(v->data_size, 12u * 3u);
    EXPECT_EQ(v->metadata, "<m/>");
    const std::uint8_t* p = v->payload->data() + v->data_offset;
    for (std::size_t y = 0; y < 3; ++y)
        for (std::size_t x = 0; x < 12; ++x) EXPECT_EQ(p[y * 12 + x], static_cast<std::uint8_t>((y * 17 + x) * 7));
}

TEST(Wire, EveryTruncationOfAVideoPayloadIsRefused) {
    const Bytes msg = uyvy_message(4, 2);
    const Bytes payload(msg.begin() + header_size, msg.end());
    // Every prefix from empty up to one byte short of the full payload is tried.
    for (std::size_t n = 0; n < payload.size(); ++n) {
        auto cut = std::make_shared<const Bytes>(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(parse_video(cut)) << n;
    }
}

TEST(Wire, InconsistentVideoDescriptionsAreRefused) {
    struct Case {
        const char* what;
        void (*mutate)(VideoDesc&);
    } cases[] = {
        {"zero width", [](VideoDesc& d) { d.xres = 0; }},
        {"negative height", [](VideoDesc& d) { d.yres = -2; }},
        {"huge width", [](VideoDesc& d) { d.xres = 1 << 20; }},
        {"stride not the row", [](VideoDesc& d) { d.stride_or_size += 4; }},
        {"unknown format", [](VideoDesc& d) { d.fourcc = 0x31323334; }},
        {"frame format 4", [](VideoDesc& d) { d.format = 4; }},
    };
    // Sixteen bytes are two 8-byte rows of a 4-wide frame, passed as row 8, stride 8 and 2 rows.
    std::vector<std::uint8_t> pixels(8 * 2);
    for (const auto& c : cases) {
        VideoDesc d = uyvy_desc(4, 2);
        c.mutate(d);
        const Bytes msg = make_video(d, pixels.data(), 8, 8, 2, "");
        EXPECT_FALSE(parse_video(payload_of(msg))) << c.what;
    }
    // A SpeedHQ frame carries its size in place of the stride.
    VideoDesc shq = uyvy_desc(16, 16);
    shq.fourcc = 0x32514853;
    shq.stride_or_size = 10;
    // Declared size 10 matches the 10 bytes sent and is accepted; 11 does not match and is
    // refused.
    EXPECT_TRUE(parse_video(payload_of(make_video(shq, pixels.data(), 10, 10, 1, ""))));
    shq.stride_or_size = 11;
    EXPECT_FALSE(parse_video(payload_of(make_video(shq, pixels.data(), 10, 10, 1, ""))));
}

TEST(Wire, HeadersAreChecked) {
    Bytes msg = make_text(Type::metadata, 0, "x");
    EXPECT_TRUE(parse_header(msg.data(), max_to_sender));
    EXPECT_FALSE(parse_header(msg.data(), 3));  // longer than allowed
    Bytes bad = msg;
    // Changing a single bit of byte 0, or byte 4, must make the header invalid.
    bad[0] ^= 1;
    EXPECT_FALSE(parse_header(bad.data(), max_to_sender));
    bad = msg;
    bad[4] = 9;
    EXPECT_FALSE(parse_header(bad.data(), max_to_sender));
}

TEST(Wire, AudioRoundTripAndLimits) {
    const float planar[] = {0.5f, -0.5f, 0.25f, 1.f, 2.f, 3.f};
    // Planar input is 2 channels of 3 samples, 6 floats in all.
    AudioDesc d{48000, 2, 3, 7, 8};
    const auto a = parse_audio(payload_of(make_audio(d, planar, 3, "")));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->desc.channels, 2);
    EXPECT_EQ(a->desc.samples, 3);
    float back[6];
    std::memcpy(back, a->payload->data() + a->data_offset, sizeof back);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], planar[i]);

    for (AudioDesc bad : {AudioDesc{48000, 0, 3, 0, 0}, AudioDesc{48000, 65, 3, 0, 0}, AudioDesc{0, 2, 3, 0, 0}}) {
        // 600 floats cover the largest channel count tried, 65 channels times 3 samples (195).
        const std::vector<float> zeros(200 * 3);
        EXPECT_FALSE(parse_audio(payload_of(make_audio(bad, zeros.data(), 3, ""))));
    }
    Bytes msg = make_audio(d, planar, 3, "");
    msg.pop_back();  // one byte short
    EXPECT_FALSE(parse_audio(payload_of(msg)));
}

TEST(Wire, SmallMessages) {
    const Bytes hello = make_hello({0, protocol_version, "viewer"});
    const auto h = parse_hello(Bytes(hello.begin() + header_size, hello.end()));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->bandwidth, 0);
    EXPECT_EQ(h->name, "viewer");
    EXPECT_FALSE(parse_hello(Bytes{1, 0, 0, 0, 9, 0, 0, 0}));  // another protocol version

    const Bytes tally = make_tally(true, false);
    EXPECT_EQ(parse_tally(Bytes(tally.begin() + header_size, tally.end())), std::make_pair(true, false));
    // A flag byte of 2 is refused as well as a payload too short for both flags.
    EXPECT_FALSE(parse_tally(Bytes{2, 0}));
    EXPECT_FALSE(parse_tally(Bytes{1}));

    // The embedded zero tests how text with a NUL is read back.
    const Bytes text = make_text(Type::metadata, 42, std::string("a\0b", 3));
    const auto t = parse_text(Bytes(text.begin() + header_size, text.end()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->timecode, 42);
    EXPECT_EQ(t->text, "a");  // C callers stop at the zero
}
