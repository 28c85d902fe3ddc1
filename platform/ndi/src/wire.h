// The TCP stream between a sender and one receiver: a 12-byte header (magic, type, payload length,
// little-endian) and a payload. Every length and count is checked by the parsers below; a message
// that fails a check closes the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ndi::wire {

constexpr std::uint32_t magic = 0x49444E56;  // "VNDI"
constexpr std::uint32_t protocol_version = 1;
constexpr std::size_t header_size = 12;

enum class Type : std::uint32_t {
    hello = 1,      // receiver -> sender: bandwidth, version, receiver name
    conn_meta = 2,  // sender -> receiver: connection metadata text
    video = 3,      // sender -> receiver
    audio = 4,      // sender -> receiver: planar float
    metadata = 5,   // both ways
    tally = 6,      // receiver -> sender
};

// Largest payloads accepted in each direction: receivers only ever send small messages.
constexpr std::uint32_t max_to_receiver = 80u << 20;
constexpr std::uint32_t max_to_sender = 1u << 20;
constexpr std::uint32_t max_text = 1u << 20;
constexpr int max_dimension = 16384;
constexpr int max_channels = 64;
constexpr int max_samples = 1 << 20;

struct Header {
    Type type;
    std::uint32_t length;
};

// Byte buffers that are not zeroed first: every byte is written (or received) before it is read.
template <class T>
struct NoInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = NoInitAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Bytes = std::vector<std::uint8_t, NoInitAllocator<std::uint8_t>>;
using SharedBytes = std::shared_ptr<const Bytes>;

// Parses a header; nullopt for a bad magic, an unknown type or a length beyond `max_length`.
std::optional<Header> parse_header(const std::uint8_t* p, std::uint32_t max_length);

struct Hello {
    std::int32_t bandwidth = 100;
    std::uint32_t version = protocol_version;
    std::string name;
};

struct VideoDesc {
    std::int32_t xres = 0, yres = 0;
    std::uint32_t fourcc = 0;
    std::int32_t rate_n = 0, rate_d = 0;
    float aspect = 0;
    std::int32_t format = 1;
    std::int32_t stride_or_size = 0;
    std::int64_t timecode = 0, timestamp = 0;
};

struct AudioDesc {
    std::int32_t sample_rate = 0, channels = 0, samples = 0;
    std::int64_t timecode = 0, timestamp = 0;
};

// A received frame: descriptor plus the payload it points into.
struct Video {
    VideoDesc desc;
    SharedBytes payload;
    std::size_t data_offset = 0, data_size = 0;
    std::string metadata;
};
struct Audio {
    AudioDesc desc;
    SharedBytes payload;
    std::size_t data_offset = 0;  // channels * samples floats, one channel after the other
    std::string metadata;
};
struct Text {
    std::int64_t timecode = 0;
    std::string text;
};

// Message builders: header and payload in one buffer, ready to write.
Bytes make_hello(const Hello& h);
Bytes make_text(Type type, std::int64_t timecode, const std::string& text);
Bytes make_tally(bool program, bool preview);
// `rows` rows of `row_bytes` taken `stride` apart (uncompressed), or one block of `size` bytes.
Bytes make_video(const VideoDesc& d, const std::uint8_t* data, std::size_t row_bytes, std::size_t stride,
                 std::size_t rows, const std::string& metadata);
Bytes make_audio(const AudioDesc& d, const float* planar, std::size_t channel_stride_floats,
                 const std::string& metadata);

// Payload parsers (payload without header); nullopt when anything does not add up.
std::optional<Hello> parse_hello(const Bytes& payload);
std::optional<Text> parse_text(const Bytes& payload);  // conn_meta and metadata
std::optional<std::pair<bool, bool>> parse_tally(const Bytes& payload);
std::optional<Video> parse_video(const SharedBytes& payload);
std::optional<Audio> parse_audio(const SharedBytes& payload);

// Video formats the runtime carries.
bool is_speedhq(std::uint32_t fourcc);
bool is_preview_fourcc(std::uint32_t fourcc);
// Bytes per row of an uncompressed format, 0 when the format is not an uncompressed one.
std::size_t row_bytes(std::uint32_t fourcc, int xres);

}  // namespace ndi::wire
