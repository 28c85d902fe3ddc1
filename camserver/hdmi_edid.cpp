// The E-EDID the head's HDMI input shows its sources: a base block (version 1.3) and a CEA-861
// extension (revision 3), each closed by its checksum.
#include "hdmi.h"

#include <cstring>
#include <initializer_list>

namespace {

struct detailed_timing {
    int clock_10khz;
    int h_active, h_blank, v_active, v_blank;  // lines of one field for interlaced timings
    int h_front, h_sync, v_front, v_sync;
    int width_mm, height_mm;
    uint8_t flags;  // bit 7 interlaced; 0x18 digital separate sync; bits 2 and 1 the sync polarities
};

constexpr detailed_timing t1080p{14850, 1920, 280, 1080, 45, 88, 44, 4, 5, 800, 450, 0x1E};
constexpr detailed_timing t1080i{7425, 1920, 280, 540, 22, 88, 44, 2, 5, 800, 450, 0x9E};
constexpr detailed_timing t720p{7425, 1280, 370, 720, 30, 110, 40, 5, 5, 800, 450, 0x1E};
constexpr detailed_timing t576i{2700, 1440, 288, 288, 24, 24, 126, 2, 3, 800, 450, 0x98};

uint8_t* put_timing(uint8_t* d, const detailed_timing& t)
{
    d[0] = uint8_t(t.clock_10khz);
    d[1] = uint8_t(t.clock_10khz >> 8);
    d[2] = uint8_t(t.h_active);
    d[3] = uint8_t(t.h_blank);
    d[4] = uint8_t((t.h_active >> 8) << 4 | (t.h_blank >> 8));
    d[5] = uint8_t(t.v_active);
    d[6] = uint8_t(t.v_blank);
    d[7] = uint8_t((t.v_active >> 8) << 4 | (t.v_blank >> 8));
    d[8] = uint8_t(t.h_front);
    d[9] = uint8_t(t.h_sync);
    d[10] = uint8_t((t.v_front & 0xF) << 4 | (t.v_sync & 0xF));
    d[11] = uint8_t((t.h_front >> 8) << 6 | (t.h_sync >> 8) << 4 | (t.v_front >> 4) << 2 | (t.v_sync >> 4));
    d[12] = uint8_t(t.width_mm);
    d[13] = uint8_t(t.height_mm);
    d[14] = uint8_t((t.width_mm >> 8) << 4 | (t.height_mm >> 8));
    d[15] = d[16] = 0;  // no border
    d[17] = t.flags;
    return d + 18;
}

uint8_t* put(uint8_t* d, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        *d++ = b;
    return d;
}

// A display descriptor: tag, then 13 bytes of text ended by a line feed and padded with blanks.
uint8_t* put_text(uint8_t* d, uint8_t tag, const char* text)
{
    d = put(d, {0, 0, 0, tag, 0});
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < 13; ++i)
        *d++ = i < n ? uint8_t(text[i]) : i == n ? 0x0A : 0x20;
    return d;
}

void close_block(uint8_t* block)
{
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += block[i];
    block[127] = uint8_t(256 - sum % 256);
}

std::array<uint8_t, 256> build()
{
    std::array<uint8_t, 256> e{};
    uint8_t* d = e.data();
    d = put(d, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    // Maker "VRL", product 0x1032, serial 1, week 50 of 2026.
    d = put(d, {0x5A, 0x4C, 0x32, 0x10, 0x01, 0x00, 0x00, 0x00, 50, 2026 - 1990});
    d = put(d, {0x01, 0x03});              // EDID 1.3
    d = put(d, {0x80, 80, 45, 120, 0x0A});  // digital input, 80 x 45 cm, gamma 2.2, RGB, preferred timing
    d = put(d, {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54});  // sRGB primaries
    d = put(d, {0x20, 0x00, 0x00});        // 640 x 480 at 60 Hz
    d = put(d, {0xD1, 0xC0, 0x81, 0xC0, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01});
    d = put_timing(d, t1080i);
    d = put_timing(d, t720p);
    // Range limits: 50-60 Hz vertical, 31-68 kHz horizontal, 80 MHz.
    d = put(d, {0, 0, 0, 0xFD, 0, 50, 60, 31, 68, 8, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20});
    d = put_text(d, 0xFC, "PTZ CAMHEAD");
    *d = 1;  // one extension
    close_block(e.data());

    uint8_t* x = e.data() + 128;
    d = x + 4;
    // Video: VIC 16 (1080p60) native, then 31, 34, 33, 32, 5, 20, 4, 19, 6, 7, 21, 22, 65, 61, 62.
    d = put(d, {0x50, 0x90, 31, 34, 33, 32, 5, 20, 4, 19, 6, 7, 21, 22, 65, 61, 62});
    // Audio: LPCM up to 8 channels at 48 kHz in 16, 20 and 24 bits; AC-3, DTS and E-AC-3.
    d = put(d, {0x2C, 0x0F, 0x04, 0x07, 0x15, 0x07, 0x50, 0x3D, 0x07, 0xC0, 0x57, 0x06, 0x00});
    d = put(d, {0x83, 0x4F, 0x00, 0x00});  // speakers: 7.1
    // HDMI vendor block (OUI 00-0C-03), physical address 1.0.0.0, up to 150 MHz.
    d = put(d, {0x67, 0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 0x1E});
    x[0] = 0x02;
    x[1] = 0x03;
    x[2] = uint8_t(d - x);  // the detailed timings start here
    x[3] = 0x71;            // basic audio, YCbCr 4:4:4 and 4:2:2, one native timing
    for (const detailed_timing& t : {t1080p, t1080i, t720p, t576i})
        d = put_timing(d, t);
    close_block(x);
    return e;
}

} // namespace

const std::array<uint8_t, 256>& hdmi_edid()
{
    static const std::array<uint8_t, 256> edid = build();
    return edid;
}
