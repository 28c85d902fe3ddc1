/*
 * Builds and parses the messages exchanged between sender and receiver: each is a header of magic,
 * type and payload length (three 32-bit words), followed by a little-endian payload. Writer writes
 * the header at construction and then appends fields in order. Reader reads fields with bounds
 * checks and reports failure instead of reading past the end. The parsers check each field's range
 * and that the declared sizes add up exactly to what remains, so a parsed Video or Audio can point
 * into its shared payload by offset.
 */
#include "wire.h"

#include <cstring>

namespace ndi::wire {

namespace {

// Packs four characters with the first in the lowest byte, matching the order of the characters in
// memory on a little-endian machine.
constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

// Little-endian writer and bounds-checked reader.
class Writer {
public:
    // The payload size given here goes into the header. Callers must then write exactly that many
    // bytes, because take() does not check it.
    explicit Writer(Type type, std::size_t payload) {
        out_.reserve(header_size + payload);
        u32(magic);
        u32(static_cast<std::uint32_t>(type));
        u32(static_cast<std::uint32_t>(payload));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    // The low word is written first.
    void i64(std::int64_t v) {
        u32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
        u32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
    }
    void f32(float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        u32(u);
    }
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    // Written as n_ - pos_ < 4 rather than pos_ + 4 > n_, so the check itself cannot overflow.
    bool u32(std::uint32_t& v) {
        if (n_ - pos_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool i32(std::int32_t& v) {
        std::uint32_t u;
        if (!u32(u)) return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    bool i64(std::int64_t& v) {
        std::uint32_t lo, hi;
        if (!u32(lo) || !u32(hi)) return false;
        v = static_cast<std::int64_t>(static_cast<std::uint64_t>(hi) << 32 | lo);
        return true;
    }
    bool f32(float& v) {
        std::uint32_t u;
        if (!u32(u)) return false;
        std::memcpy(&v, &u, 4);
        return true;
    }
    std::size_t pos() const { return pos_; }
    std::size_t left() const { return n_ - pos_; }
    bool skip(std::size_t k) {
        if (left() < k) return false;
        pos_ += k;
        return true;
    }
    // k is not checked here. Each caller has already checked it against left().
    std::string text(std::size_t k) {
        std::string s(reinterpret_cast<const char*>(p_ + pos_), k);
        pos_ += k;
        // Text stops at an embedded zero, as the C callers will read it.
        if (auto z = s.find('\0'); z != std::string::npos) s.resize(z);
        return s;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_, pos_ = 0;
};

// Video descriptions are eight 32-bit fields, two 64-bit times and two 32-bit sizes, 56 bytes in
// all. Audio descriptions are four 32-bit fields and two 64-bit times, 32 bytes in all.
constexpr std::size_t video_desc_size = 56;
constexpr std::size_t audio_desc_size = 32;

}  // namespace

bool is_speedhq(std::uint32_t f) {
    return f == fourcc('S', 'H', 'Q', '0') || f == fourcc('S', 'H', 'Q', '2') || f == fourcc('s', 'h', 'q', '0') ||
           f == fourcc('s', 'h', 'q', '2');
}

bool is_preview_fourcc(std::uint32_t f) { return f == fourcc('s', 'h', 'q', '0') || f == fourcc('s', 'h', 'q', '2'); }

// UYVY packs two pixels into 4 bytes with odd widths rounded up, so xres 1921 gives 961 × 4 =
// 3844. The RGB family uses 4 bytes per pixel. Any other fourcc, SpeedHQ included, gives 0.
std::size_t row_bytes(std::uint32_t f, int xres) {
    if (xres <= 0) return 0;
    const auto x = static_cast<std::size_t>(xres);
    if (f == fourcc('U', 'Y', 'V', 'Y')) return ((x + 1) / 2) * 4;
    if (f == fourcc('B', 'G', 'R', 'A') || f == fourcc('B', 'G', 'R', 'X') || f == fourcc('R', 'G', 'B', 'A') ||
        f == fourcc('R', 'G', 'B', 'X'))
        return x * 4;
    return 0;
}

// The reads are not checked because p always holds header_size bytes. Types outside 1..6 and
// lengths above the caller's maximum are refused.
std::optional<Header> parse_header(const std::uint8_t* p, std::uint32_t max_length) {
    Reader r(p, header_size);
    std::uint32_t m, t, len;
    r.u32(m);
    r.u32(t);
    r.u32(len);
    if (m != magic || t < 1 || t > 6 || len > max_length) return std::nullopt;
    return Header{static_cast<Type>(t), len};
}

// Names are cut to 256 bytes, the limit parse_hello enforces.
Bytes make_hello(const Hello& h) {
    const std::string name = h.name.substr(0, 256);
    Writer w(Type::hello, 8 + name.size());
    w.i32(h.bandwidth);
    w.u32(h.version);
    w.bytes(name.data(), name.size());
    return w.take();
}

// The text is cut to max_text - 8 bytes, so timecode and text together pass parse_text's limit.
Bytes make_text(Type type, std::int64_t timecode, const std::string& text) {
    const std::size_t n = text.size() < max_text - 8 ? text.size() : max_text - 8;
    Writer w(type, 8 + n);
    w.i64(timecode);
    w.bytes(text.data(), n);
    return w.take();
}

// Two bytes, each 0 or 1; parse_tally refuses any other value.
Bytes make_tally(bool program, bool preview) {
    Writer w(Type::tally, 2);
    const std::uint8_t b[2] = {program ? std::uint8_t{1} : std::uint8_t{0}, preview ? std::uint8_t{1} : std::uint8_t{0}};
    w.bytes(b, 2);
    return w.take();
}

// Copies rows of row bytes each, read stride bytes apart, which drops any padding; for SpeedHQ the
// caller passes one row of the full size. Metadata is cut to max_text, the limit parse_video
// enforces.
Bytes make_video(const VideoDesc& d, const std::uint8_t* data, std::size_t row, std::size_t stride,
                 std::size_t rows, const std::string& metadata) {
    const std::size_t data_size = row * rows;
    const std::string meta = metadata.substr(0, max_text);
    Writer w(Type::video, video_desc_size + data_size + meta.size());
    w.i32(d.xres);
    w.i32(d.yres);
    w.u32(d.fourcc);
    w.i32(d.rate_n);
    w.i32(d.rate_d);
    w.f32(d.aspect);
    w.i32(d.format);
    w.i32(d.stride_or_size);
    w.i64(d.timecode);
    w.i64(d.timestamp);
    w.u32(static_cast<std::uint32_t>(data_size));
    w.u32(static_cast<std::uint32_t>(meta.size()));
    for (std::size_t y = 0; y < rows; ++y) w.bytes(data + y * stride, row);
    w.bytes(meta.data(), meta.size());
    return w.take();
}

// Channels are written one after another, each 4 × samples bytes, read channel_stride_floats
// apart; the floats are copied as they lie in memory.
Bytes make_audio(const AudioDesc& d, const float* planar, std::size_t channel_stride_floats,
                 const std::string& metadata) {
    const auto samples = static_cast<std::size_t>(d.samples);
    const std::string meta = metadata.substr(0, max_text);
    Writer w(Type::audio, audio_desc_size + 4 * samples * static_cast<std::size_t>(d.channels) + meta.size());
    w.i32(d.sample_rate);
    w.i32(d.channels);
    w.i32(d.samples);
    w.i32(static_cast<std::int32_t>(meta.size()));
    w.i64(d.timecode);
    w.i64(d.timestamp);
    for (int c = 0; c < d.channels; ++c) w.bytes(planar + static_cast<std::size_t>(c) * channel_stride_floats, 4 * samples);
    w.bytes(meta.data(), meta.size());
    return w.take();
}

// A hello with another protocol version or a name over 256 bytes is refused. The name is the rest
// of the payload, cut at any zero.
std::optional<Hello> parse_hello(const Bytes& payload) {
    Reader r(payload.data(), payload.size());
    Hello h;
    if (!r.i32(h.bandwidth) || !r.u32(h.version) || h.version != protocol_version || r.left() > 256)
        return std::nullopt;
    h.name = r.text(r.left());
    return h;
}

std::optional<Text> parse_text(const Bytes& payload) {
    Reader r(payload.data(), payload.size());
    Text t;
    if (!r.i64(t.timecode) || r.left() > max_text) return std::nullopt;
    t.text = r.text(r.left());
    return t;
}

std::optional<std::pair<bool, bool>> parse_tally(const Bytes& payload) {
    if (payload.size() != 2 || payload[0] > 1 || payload[1] > 1) return std::nullopt;
    return std::make_pair(payload[0] == 1, payload[1] == 1);
}

// data_size plus meta_size must equal exactly what remains, summed in 64 bits so the sum cannot
// wrap. For uncompressed formats the stride field must equal the tight row and data_size must
// equal row × yres; for example, UYVY 1920×1080 needs 3840 × 1080 = 4147200. For SpeedHQ the
// stride field must equal data_size. The pixels stay in the shared payload, found through
// data_offset.
std::optional<Video> parse_video(const SharedBytes& payload) {
    Reader r(payload->data(), payload->size());
    Video v;
    auto& d = v.desc;
    std::uint32_t data_size, meta_size;
    if (!r.i32(d.xres) || !r.i32(d.yres) || !r.u32(d.fourcc) || !r.i32(d.rate_n) || !r.i32(d.rate_d) ||
        !r.f32(d.aspect) || !r.i32(d.format) || !r.i32(d.stride_or_size) || !r.i64(d.timecode) ||
        !r.i64(d.timestamp) || !r.u32(data_size) || !r.u32(meta_size))
        return std::nullopt;
    if (d.xres < 1 || d.yres < 1 || d.xres > max_dimension || d.yres > max_dimension) return std::nullopt;
    if (d.format < 0 || d.format > 3 || data_size == 0 || meta_size > max_text) return std::nullopt;
    if (static_cast<std::uint64_t>(data_size) + meta_size != r.left()) return std::nullopt;
    if (is_speedhq(d.fourcc)) {
        if (static_cast<std::uint32_t>(d.stride_or_size) != data_size) return std::nullopt;
    } else {
        const std::size_t row = row_bytes(d.fourcc, d.xres);
        if (row == 0 || static_cast<std::size_t>(d.stride_or_size) != row ||
            row * static_cast<std::size_t>(d.yres) != data_size)
            return std::nullopt;
    }
    v.data_offset = r.pos();
    v.data_size = data_size;
    // Cannot fail, since the sizes were checked above.
    r.skip(data_size);
    v.metadata = r.text(meta_size);
    v.payload = payload;
    return v;
}

// The sample data must be exactly 4 × channels × samples bytes, computed in 64 bits, plus the
// metadata, with nothing else left; for example, 2 channels of 1600 samples need 12800 bytes.
std::optional<Audio> parse_audio(const SharedBytes& payload) {
    Reader r(payload->data(), payload->size());
    Audio a;
    auto& d = a.desc;
    std::int32_t meta_size;
    if (!r.i32(d.sample_rate) || !r.i32(d.channels) || !r.i32(d.samples) || !r.i32(meta_size) ||
        !r.i64(d.timecode) || !r.i64(d.timestamp))
        return std::nullopt;
    if (d.sample_rate < 1 || d.sample_rate > 768000 || d.channels < 1 || d.channels > max_channels ||
        d.samples < 1 || d.samples > max_samples || meta_size < 0 || static_cast<std::uint32_t>(meta_size) > max_text)
        return std::nullopt;
    const std::uint64_t data = 4ull * static_cast<std::uint64_t>(d.channels) * static_cast<std::uint64_t>(d.samples);
    if (data + static_cast<std::uint64_t>(meta_size) != r.left()) return std::nullopt;
    a.data_offset = r.pos();
    r.skip(static_cast<std::size_t>(data));
    a.metadata = r.text(static_cast<std::size_t>(meta_size));
    a.payload = payload;
    return a;
}

}  // namespace ndi::wire
