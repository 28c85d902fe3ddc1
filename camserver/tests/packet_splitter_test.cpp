// The byte-stream packet splitter: pieces in, whole packets out, and what it does with packets that
// are too long or arrive faster than they are read.
#include "packet_splitter.h"
#include "test_support.h"

#include <random>
#include <string>
#include <vector>

namespace {

using test::bytes;
using test::hex;

std::vector<bytes> pop_all(packet_splitter& s)
{
    std::vector<bytes> out;
    uint8_t buffer[packet_splitter::packet_size];
    size_t n = 0;
    while (s.pop(buffer, sizeof buffer, n) > 0)
        out.emplace_back(buffer, buffer + n);
    return out;
}

// `count` bytes of `value` followed by the delimiter 0xFF.
std::string run_of(size_t count, const char* value = "11")
{
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += std::string(value) + " ";
    return s + "FF";
}

TEST(PacketSplitter, CutsPiecesIntoPackets)
{
    const struct {
        const char* name;
        int delimiter;
        std::vector<std::string> pieces;
        std::vector<std::string> packets;  // popped after the last piece, oldest first
        unsigned overlong, full;
    } cases[] = {
        {"two delimiters in one piece", 0xFF, {"81 01 FF 90 41 FF"}, {"81 01 FF", "90 41 FF"}, 0, 0},
        {"a packet over three pieces", 0xFF, {"81 01", "06 01", "18 FF"}, {"81 01 06 01 18 FF"}, 0, 0},
        {"unfinished bytes stay", 0xFF, {"81 01 FF 90 41"}, {"81 01 FF"}, 0, 0},
        {"another delimiter", 0x0D, {"41 54 0D 4F 4B 0D"}, {"41 54 0D", "4F 4B 0D"}, 0, 0},
        {"exactly 200 bytes", 0xFF, {run_of(199)}, {run_of(199)}, 0, 0},
        {"201 bytes are dropped, the next packet kept", 0xFF, {run_of(200) + " 22 FF"}, {"22 FF"}, 1, 0},
        {"an overlong tail in a later piece never comes out", 0xFF, {run_of(150).substr(0, 450), run_of(120)},
         {}, 1, 0},
        {"after an overlong run the next packet is whole", 0xFF,
         {run_of(150).substr(0, 450), run_of(120) + " 33 44 FF"}, {"33 44 FF"}, 1, 0},
        {"a long run without a delimiter, then the next packet", 0xFF,
         {run_of(250).substr(0, 750), "12 FF 34 FF"}, {"34 FF"}, 1, 0},
        {"a fourth packet while three wait is dropped", 0xFF, {"01 FF 02 FF 03 FF 04 FF"},
         {"01 FF", "02 FF", "03 FF"}, 0, 1},
        {"a delimiter outside a byte never matches", 0x1FF, {"01 FF 02 FF"}, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        packet_splitter s(c.delimiter);
        for (const auto& piece : c.pieces) {
            const bytes b = hex(piece);
            s.feed(b.data(), b.size());
        }
        std::vector<bytes> want;
        for (const auto& p : c.packets)
            want.push_back(hex(p));
        EXPECT_EQ(pop_all(s), want);
        EXPECT_EQ(s.dropped_overlong(), c.overlong);
        EXPECT_EQ(s.dropped_full(), c.full);
    }
}

TEST(PacketSplitter, PopCountsWaitingPacketsAndNeedsRoom)
{
    packet_splitter s(0xFF);
    const bytes first = hex("81 01 FF 90 41"), second = hex("FF");
    s.feed(first.data(), first.size());
    s.feed(second.data(), second.size());

    uint8_t small[2];
    size_t n = 0;
    EXPECT_EQ(s.pop(small, sizeof small, n), -1);  // 81 01 FF does not fit: it stays
    uint8_t buffer[packet_splitter::packet_size];
    EXPECT_EQ(s.pop(buffer, sizeof buffer, n), 2);
    EXPECT_EQ(bytes(buffer, buffer + n), hex("81 01 FF"));
    EXPECT_EQ(s.pop(buffer, sizeof buffer, n), 1);
    EXPECT_EQ(bytes(buffer, buffer + n), hex("90 41 FF"));
    EXPECT_EQ(s.pop(buffer, sizeof buffer, n), 0);

    // A 200-byte run without a delimiter stays unfinished and is completed by the next delimiter
    // only while it fits.
    const bytes run = hex(run_of(199).substr(0, 597));
    s.feed(run.data(), run.size());
    s.feed(second.data(), second.size());
    EXPECT_EQ(s.pop(buffer, sizeof buffer, n), 1);
    EXPECT_EQ(n, 200u);

    s.reset(0x0A);
    EXPECT_EQ(s.pop(buffer, sizeof buffer, n), 0);
    EXPECT_EQ(s.dropped_full() + s.dropped_overlong(), 0u);
}

// Random packets cut at random points come out as they went in, when the reader keeps up.
TEST(PacketSplitter, RandomPacketsCutAnywhereComeOutIdentical)
{
    std::mt19937 random(20261214);
    for (int round = 0; round < 50; ++round) {
        const uint8_t delimiter = static_cast<uint8_t>(random() % 256);
        std::vector<bytes> sent;
        bytes stream;
        for (int p = 0; p < 40; ++p) {
            bytes packet(1 + random() % packet_splitter::packet_size);
            for (size_t i = 0; i + 1 < packet.size(); ++i)
                do
                    packet[i] = static_cast<uint8_t>(random());
                while (packet[i] == delimiter);
            packet.back() = delimiter;
            stream.insert(stream.end(), packet.begin(), packet.end());
            sent.push_back(std::move(packet));
        }
        packet_splitter s(delimiter);
        std::vector<bytes> received;
        for (size_t at = 0; at < stream.size();) {
            // A piece of up to 300 bytes, cut short after its third delimiter so the ring never fills.
            size_t piece = std::min<size_t>(stream.size() - at, random() % 301);
            for (size_t i = 0, ends = 0; i < piece; ++i)
                if (stream[at + i] == delimiter && ++ends == 3)
                    piece = i + 1;
            s.feed(stream.data() + at, piece);
            at += piece;
            for (auto& p : pop_all(s))
                received.push_back(std::move(p));
        }
        ASSERT_EQ(received, sent) << "round " << round;
        EXPECT_EQ(s.dropped_full() + s.dropped_overlong(), 0u);
    }
}

} // namespace
