/*
 * Draws a synthetic camera picture for a pan/tilt/zoom view and reads that view back from such a
 * picture. render_picture first fills every row from world_rows, which maps rows and column pairs
 * to world degrees and builds each distinct kind of row only once. It then uses canvas to draw a
 * moving box, the counter digits and, last, the tag that carries the view in 192 one-bit cells.
 * read_view samples the tag cells of a UYVY picture, checks the marker and recomputes the tag with
 * tag_of, so a misread bit is rejected. Both layouts size their rows with row_bytes.
 */
#include "camhead/sim/video_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace camhead::sim {
namespace {

constexpr double wide_fov = 60.0;  // degrees across the picture at either end of the zoom
constexpr double tele_fov = 6.0;
constexpr double grid_deg = 10.0;  // world features, in degrees
constexpr double checker_deg = 2.5;
constexpr double band_deg = 5.0;

// The tag: 3 rows of 64 cells across the top 3/36 of the picture, one bit each.
constexpr int tag_cols = 64;
constexpr int tag_rows = 3;
constexpr int tag_row_parts = 36;
// 64 * 3 / 32 = 6 words: words 0 to 3 carry the view, and words 4 and 5 are check words derived
// from them.
constexpr int tag_words = tag_cols * tag_rows / 32;
// Stored in the top byte of word 3, so read_view can reject a picture without a tag before running
// the full check.
constexpr uint32_t tag_marker = 0x5A;

struct yuv {
    uint8_t y, cb, cr;
};
constexpr yuv black{16, 128, 128};
constexpr yuv white{235, 128, 128};
constexpr yuv grid_colour{220, 128, 128};
constexpr yuv box_colour{81, 90, 240};

int floor_int(double v) { return static_cast<int>(std::floor(v)); }

// Writes rectangles into a picture of either layout.
class canvas {
public:
    canvas(picture_layout layout, int width, int height, uint8_t* out, ptrdiff_t stride)
        : m_layout(layout), m_width(width), m_height(height), m_out(out), m_stride(stride)
    {
    }
    uint8_t* row(int y) const { return m_out + y * m_stride; }

    // Pixels [x0, x1) x [y0, y1), widened to whole pixel pairs and clipped to the picture.
    void fill(int x0, int y0, int x1, int y1, yuv c) const
    {
        // Both edges are widened to even pixels because a pixel pair shares one chroma sample. For
        // example, [3, 6) becomes [2, 6).
        x0 = std::max(0, x0 & ~1);
        x1 = std::min(m_width, (x1 + 1) & ~1);
        y0 = std::max(0, y0);
        y1 = std::min(m_height, y1);
        for (int y = y0; y < y1; ++y) {
            uint8_t* r = row(y);
            for (int x = x0; x < x1; x += 2) {
                if (m_layout == picture_layout::uyvy) {
                    uint8_t* p = r + 2 * x;
                    p[0] = c.cb, p[1] = c.y, p[2] = c.cr, p[3] = c.y;
                } else {
                    // In yuv420, every 16 pixels take 24 bytes: 16 luma bytes, then 8 chroma bytes
                    // holding cb on even rows and cr on odd rows. For x = 18, the group starts at
                    // byte 24, the luma goes at offsets 2 and 3, and the chroma at offset 17.
                    uint8_t* group = r + (x / 16) * 24;
                    group[x % 16] = group[x % 16 + 1] = c.y;
                    group[16 + (x % 16) / 2] = y % 2 == 0 ? c.cb : c.cr;
                }
            }
        }
    }

private:
    picture_layout m_layout;
    int m_width, m_height;
    uint8_t* m_out;
    ptrdiff_t m_stride;
};

std::array<uint32_t, tag_words> tag_of(const view& v)
{
    // The rotation counts used are 7, 13 and 19, never 0, so the shift by 32 - n stays below 32.
    const auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    std::array<uint32_t, tag_words> w{};
    w[0] = v.counter;
    w[1] = static_cast<uint32_t>(v.pan_mdeg);
    w[2] = static_cast<uint32_t>(v.tilt_mdeg);
    // Zoom fills bits 0 to 15, field fills bits 16 to 23 and the marker fills bits 24 to 31,
    // matching how read_view splits the word.
    w[3] = uint32_t{v.zoom} | uint32_t{v.field} << 16 | tag_marker << 24;
    // Words 4 and 5 mix all four data words in two different ways, so a change to any data bit is
    // likely to alter them.
    w[4] = w[0] ^ rotl(w[1], 7) ^ rotl(w[2], 13) ^ rotl(w[3], 19) ^ 0x9E3779B9u;
    w[5] = w[0] + 3 * w[1] + 5 * w[2] + 7 * w[3] + 0x7F4A7C15u;
    return w;
}

// Cell (col, row) of the tag: pixels [x0, x1) x [y0, y1).
struct cell {
    int x0, y0, x1, y1;
};
cell tag_cell(int col, int row, int width, int height)
{
    // Integer division spreads the cells evenly even when the picture size is not a multiple of
    // the cell count. At 1920x1080, column 1 spans x 30 to 60 and the three tag rows cover y 0 to
    // 90.
    return {col * width / tag_cols, row * height / tag_row_parts, (col + 1) * width / tag_cols,
            (row + 1) * height / tag_row_parts};
}
// Bit index row * 64 + col counts from the most significant bit of word 0, so each tag row covers
// two words.
bool tag_bit(const std::array<uint32_t, tag_words>& w, int index) { return (w[index / 32] >> (31 - index % 32)) & 1; }

void draw_tag(const canvas& c, const view& v, int width, int height)
{
    const auto words = tag_of(v);
    for (int row = 0; row < tag_rows; ++row)
        for (int col = 0; col < tag_cols; ++col) {
            const cell k = tag_cell(col, row, width, height);
            c.fill(k.x0, k.y0, k.x1, k.y1, tag_bit(words, row * tag_cols + col) ? white : black);
        }
}

// The counter in ten seven-segment digits on a black plate below the tag.
void draw_counter(const canvas& c, uint32_t counter, int width, int height)
{
    static constexpr uint8_t segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};  // bits a..g
    // dw is the digit pitch, dh the digit height and t the stroke thickness. At 1920x1080 these
    // are 48, 108 and 8.
    const int dw = std::max(4, width / 40), dh = std::max(6, height / 10), t = std::max(1, dw / 6);
    // The plate starts one tag row below the tag: at 1080 lines, y0 = 4 * 1080 / 36 = 120.
    const int x0 = width / 64, y0 = (tag_rows + 1) * height / tag_row_parts;
    c.fill(x0, y0, x0 + 10 * dw + t, y0 + dh + 2 * t, black);
    char digits[11];
    // Zero padding always gives ten digits, because the largest uint32_t has ten; the eleventh
    // byte holds the terminator.
    std::snprintf(digits, sizeof digits, "%010u", counter);
    for (int i = 0; i < 10; ++i) {
        const uint8_t s = segments[digits[i] - '0'];
        const int l = x0 + i * dw + 2 * t, r = x0 + (i + 1) * dw - t, top = y0 + t, mid = y0 + dh / 2,
                  bottom = y0 + dh;
        // The parts are listed in bit order a to g: top, upper right, lower right, bottom, lower
        // left, upper left, middle.
        const cell parts[7] = {{l, top, r, top + t},        {r - t, top, r, mid},    {r - t, mid, r, bottom},
                               {l, bottom - t, r, bottom},  {l, mid, l + t, bottom}, {l, top, l + t, mid},
                               {l, mid - t / 2, r, mid - t / 2 + t}};
        for (int k = 0; k < 7; ++k)
            if (s & (1 << k))
                c.fill(parts[k].x0, parts[k].y0, parts[k].x1, parts[k].y1, white);
    }
}

// The world through the lens. Rows of the picture fall into few kinds (a band of the world, a row of
// the checker, a grid line), and rows of one kind are equal: each kind's row is built once and copied.
class world_rows {
public:
    world_rows(const view& v, picture_layout layout, int width, int height) : m_layout(layout), m_width(width)
    {
        // Field of view falls geometrically with zoom. Zoom 0 gives 60 degrees, 65535 gives 6, and
        // 32768 gives about 19.
        const double fov = wide_fov * std::pow(tele_fov / wide_fov, v.zoom / 65535.0);
        // Degrees per pixel, used for both axes, so the world is not stretched.
        m_step = fov / width;
        m_pan = v.pan_mdeg / 1000.0;
        m_tilt = v.tilt_mdeg / 1000.0;
        m_field = v.field;
        // Field 2 is a whole frame. Field 0 or 1 is one field of a frame twice the picture's
        // height.
        m_frame_height = v.field == 2 ? height : 2 * height;
        columns();
    }

    const uint8_t* row(int y)
    {
        // Field row y is frame row 2y + field, so the two fields interleave into one consistent
        // world.
        const int frame_row = m_field == 2 ? y : 2 * y + m_field;
        // Latitude falls down the picture, and the frame's middle row sits at the tilt angle.
        const double top = m_tilt - (frame_row - m_frame_height / 2.0) * m_step, bottom = top - m_step;
        const double lat = top - m_step / 2;
        // A row becomes a grid line when its one-pixel span crosses a multiple of 10 degrees.
        const bool grid = floor_int(top / grid_deg) != floor_int(bottom / grid_deg);
        const int band = floor_int(lat / band_deg), checker = floor_int(lat / checker_deg) & 1;
        // INT32_MIN cannot equal any band * 2 + checker key. In yuv420, the row parity doubles the
        // key because even and odd rows carry different chroma.
        int64_t key = grid ? INT32_MIN : int64_t{band} * 2 + checker;
        if (m_layout == picture_layout::yuv420)
            key = key * 2 + (y & 1);
        for (auto& [k, bytes] : m_cache)
            if (k == key)
                return bytes.data();
        // Only a few kinds of row occur, so the linear search above stays short. The caller copies
        // the returned row before asking for the next one.
        m_cache.emplace_back(key, build(grid, band, checker, y & 1));
        return m_cache.back().second.data();
    }

private:
    // Per column pair: the pair's chroma, whether a vertical grid line crosses it, and the checker
    // parity of each of its two pixels.
    struct pair_info {
        uint8_t cb, cr;
        bool grid;
        uint8_t checker[2];
    };

    void columns()
    {
        m_pairs.resize(static_cast<size_t>(m_width / 2));
        const double deg_to_rad = 3.14159265358979323846 / 180.0;
        for (int p = 0; p < m_width / 2; ++p) {
            const double left = m_pan + (2 * p - m_width / 2.0) * m_step, right = left + 2 * m_step;
            const double centre = left + m_step;
            pair_info& info = m_pairs[static_cast<size_t>(p)];
            // Chroma moves around a circle of radius 90 with longitude, so cb and cr stay within
            // 38 to 218.
            info.cb = static_cast<uint8_t>(std::lround(128 + 90 * std::cos(centre * deg_to_rad)));
            info.cr = static_cast<uint8_t>(std::lround(128 + 90 * std::sin(centre * deg_to_rad)));
            info.grid = floor_int(left / grid_deg) != floor_int(right / grid_deg);
            for (int i = 0; i < 2; ++i)
                info.checker[i] = static_cast<uint8_t>(floor_int((left + (i + 0.5) * m_step) / checker_deg) & 1);
        }
    }

    std::vector<uint8_t> build(bool grid, int band, int checker, int odd_row) const
    {
        std::vector<uint8_t> out(row_bytes(m_layout, m_width));
        // Each band gets a base luma from 55 to 145; the checker's plus or minus 30 then keeps
        // luma within 25 to 175.
        const int base = 100 + static_cast<int>(std::lround(45 * std::cos(band * 1.3)));
        for (int p = 0; p < m_width / 2; ++p) {
            const pair_info& info = m_pairs[static_cast<size_t>(p)];
            yuv c[2];
            for (int i = 0; i < 2; ++i) {
                if (grid || info.grid)
                    c[i] = grid_colour;
                else
                    c[i] = {static_cast<uint8_t>(base + ((info.checker[i] ^ checker) ? 30 : -30)), info.cb, info.cr};
            }
            const int x = 2 * p;
            if (m_layout == picture_layout::uyvy) {
                uint8_t* q = out.data() + 2 * x;
                q[0] = c[0].cb, q[1] = c[0].y, q[2] = c[0].cr, q[3] = c[1].y;
            } else {
                uint8_t* group = out.data() + (x / 16) * 24;
                group[x % 16] = c[0].y;
                group[x % 16 + 1] = c[1].y;
                // A yuv420 pair keeps only its left pixel's chroma.
                group[16 + (x % 16) / 2] = odd_row ? c[0].cr : c[0].cb;
            }
        }
        return out;
    }

    picture_layout m_layout;
    int m_width;
    double m_step = 0, m_pan = 0, m_tilt = 0;
    int m_field = 2, m_frame_height = 0;
    std::vector<pair_info> m_pairs;
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> m_cache;
};

} // namespace

size_t row_bytes(picture_layout layout, int width)
{
    // A negative width counts as zero bytes.
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    return layout == picture_layout::uyvy ? 2 * w : w * 3 / 2;
}

void render_picture(const view& v, picture_layout layout, int width, int height, uint8_t* out, ptrdiff_t stride)
{
    // Pictures that are too small, and yuv420 widths that are not a multiple of 16, are left
    // untouched.
    if (width < 2 || height < 1 || (layout == picture_layout::yuv420 && width % 16 != 0))
        return;
    // An odd width drops its last column, which is never written.
    width &= ~1;
    world_rows world(v, layout, width, height);
    const size_t bytes = row_bytes(layout, width);
    for (int y = 0; y < height; ++y)
        std::memcpy(out + y * stride, world.row(y), bytes);

    const canvas c(layout, width, height, out, stride);
    const int bw = std::max(2, width / 16), bh = std::max(1, height / 9);
    // The box steps width / 96 pixels per count and wraps across width - bw; 64-bit math keeps the
    // product from overflowing. At width 1920: bw = 120, step 20, and counter 100 gives 2000 %
    // 1800 = 200.
    const int bx = static_cast<int>((uint64_t{v.counter} * std::max(1, width / 96)) % uint64_t(std::max(1, width - bw)));
    c.fill(bx, height - 2 * bh, bx + bw, height - bh, box_colour);
    draw_counter(c, v.counter, width, height);
    // The tag is drawn last, so nothing drawn earlier can cover its cells.
    draw_tag(c, v, width, height);
}

std::optional<view> read_view(const uint8_t* uyvy, ptrdiff_t stride, int width, int height)
{
    // A width of at least 128 gives each cell at least two pixels across, and a height of at least
    // 36 gives each row part one line.
    if (!uyvy || width < 2 * tag_cols || height < tag_row_parts)
        return std::nullopt;
    std::array<uint32_t, tag_words> w{};
    for (int i = 0; i < tag_cols * tag_rows; ++i) {
        const cell k = tag_cell(i % tag_cols, i / tag_cols, width, height);
        // Samples the luma byte at the cell's centre; a threshold of 128 separates black (16) from
        // white (235).
        const uint8_t y = uyvy[(k.y0 + k.y1) / 2 * stride + 2 * ((k.x0 + k.x1) / 2) + 1];
        if (y >= 128)
            w[static_cast<size_t>(i / 32)] |= 1u << (31 - i % 32);
    }
    if (w[3] >> 24 != tag_marker)
        return std::nullopt;
    view v;
    v.counter = w[0];
    v.pan_mdeg = static_cast<int32_t>(w[1]);
    v.tilt_mdeg = static_cast<int32_t>(w[2]);
    v.zoom = static_cast<uint16_t>(w[3]);
    v.field = static_cast<uint8_t>(w[3] >> 16);
    // The view decoded from words 0 to 3 must reproduce all six words, check words included; a
    // field above 2 is also refused.
    if (tag_of(v) != w || v.field > 2)
        return std::nullopt;
    return v;
}

} // namespace camhead::sim
