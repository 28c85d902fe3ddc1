/*
 * Turns an NDI metadata text into one PTZ queue entry and runs the thread that receives such
 * texts. parse_ndi_ptz terminates a copy of the text, parses it with rapidxml and hands the first
 * element to read_element. read_element matches the element's name without regard to case, reads
 * its attributes through element_reader and clamps them into a ptz_command. ndi_loop captures
 * metadata frames, frees each one after parsing, restarts the zoom servo on a recalibrate request
 * and pushes every entry, those with code 0 included.
 */
#include "ndi_metadata.h"

#include "debug.h"
#include "network_send.h"
#include "ptz.h"

#include <rapidxml/rapidxml.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <ndi/ndi.h>
#include <pthread.h>

namespace {

// Compares without regard to ASCII case, so "AUTO" equals "auto"; texts of different lengths never
// match.
bool same_text(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Clamped the way the head always has: the upper bound is checked first.
float clamp_to(float v, float low, float high)
{
    // A NaN fails both tests and is returned unchanged; number() spoils any value that is not
    // finite, so element values never reach here as NaN.
    if (v >= high)
        return high;
    if (v <= low)
        return low;
    return v;
}

// Reads one element's attributes. It records in m_spoiled any number outside float range, and
// read_element then drops the whole message.
class element_reader {
public:
    explicit element_reader(const rapidxml::xml_node<>* node) : m_node(node) {}

    // The value of the first attribute of exactly this name; empty when it is missing.
    std::string_view text(const char* name) const
    {
        // Attribute names are matched with case, unlike element names: "Zoom" does not find
        // "zoom".
        const auto* a = m_node->first_attribute(name, 0, true);
        return a ? std::string_view(a->value(), a->value_size()) : std::string_view();
    }
    bool has(const char* name) const { return !text(name).empty(); }

    // A decimal number (as much of it as reads; 0 when none does or the text is empty, `fallback`
    // when the attribute is missing or empty). A value that is not finite spoils the message.
    float number(const char* name, float fallback = 0)
    {
        std::string_view t = text(name);
        if (t.empty())
            return fallback;
        // from_chars accepts neither leading blanks nor a plus sign, so both are stripped first. A
        // text of blanks alone gives 0, not `fallback`.
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())))
            t.remove_prefix(1);
        if (!t.empty() && t.front() == '+')
            t.remove_prefix(1);
        double v = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
        // "1e39" and "inf" spoil the message. "0.5x" reads as 0.5 because from_chars stops at the
        // first character that is not part of the number, and "abc" reads as 0.
        if (r.ec == std::errc::result_out_of_range || !std::isfinite(v) || std::fabs(v) > 3.4e38) {
            m_spoiled = true;
            return 0;
        }
        return r.ec == std::errc() ? static_cast<float>(v) : 0.0f;
    }
    // A decimal integer; nullopt for one that does not fit.
    std::optional<long long> integer(const char* name) const
    {
        // A missing attribute gives 0, not nullopt, so a preset element without an index uses
        // preset 0. "7" gives 7, "x" gives 0, and a number too large for long long gives nullopt.
        std::string_view t = text(name);
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())))
            t.remove_prefix(1);
        if (!t.empty() && t.front() == '+')
            t.remove_prefix(1);
        long long v = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        if (r.ec == std::errc::result_out_of_range)
            return std::nullopt;
        return r.ec == std::errc() ? v : 0;
    }
    bool spoiled() const { return m_spoiled; }

private:
    const rapidxml::xml_node<>* m_node;
    bool m_spoiled = false;
};

// One element of the table: what it queues, or code 0.
ndi_ptz_message read_element(const rapidxml::xml_node<>* node)
{
    // `e` refers to m.entry, so an element name that matches nothing leaves code 0.
    ndi_ptz_message m;
    ptz_command& e = m.entry;
    const std::string_view name(node->name(), node->name_size());
    element_reader r(node);
    const auto is = [&](const char* n) { return same_text(name, n); };
    const auto mode_is = [&](const char* n) { return same_text(r.text("mode"), n); };
    // The code is set only for an index in 0..99; 100 or an index that overflows leaves code 0,
    // and the element is dropped.
    const auto preset_index = [&](int code) {
        const auto index = r.integer("index");
        if (index && *index >= 0 && *index <= 99) {
            e.code = code;
            e.arg1 = static_cast<float>(*index);
        }
    };

    if (is("ntk_ptz_zoom")) {
        const float zoom = r.number("zoom");
        // A zoom of exactly -1 asks for recalibration instead; the entry keeps code 0.
        if (zoom == -1.0f)
            m.recalibrate = true;
        else
            e = {0x204, clamp_to(zoom, 0, 1), 0};
    } else if (is("ntk_ptz_zoom_speed")) {
        const float speed = r.number("zoom_speed");
        if (speed != 0) {
            e = {0x200, clamp_to(speed, -1, 1), 0};
            if (!r.spoiled())
                std::printf("ndi zoom_speed %lf %lf\n", double(speed), double(e.arg1));
        } else {
            e = {0x202, 0, 0};
        }
    } else if (is("ntk_ptz_pan_tilt_speed")) {
        const float pan = r.number("pan_speed"), tilt = r.number("tilt_speed");
        // Two zero speeds give their own stop code; otherwise each speed is clamped separately, so
        // pan 2.5 and tilt -0.2 give (1, -0.2).
        if (pan == 0 && tilt == 0)
            e = {0x102, 0, 0};
        else
            e = {0x100, clamp_to(pan, -1, 1), clamp_to(tilt, -1, 1)};
    } else if (is("ntk_ptz_pan_tilt")) {
        const float pan = r.number("pan"), tilt = r.number("tilt");
        e = {0x104, clamp_to(pan, -1, 1), clamp_to(tilt, -1, 1)};
    } else if (is("ntk_ptz_pan_home")) {
        const float pan = r.number("pan"), tilt = r.number("tilt");
        e = {0x106, clamp_to(pan, -1, 1), clamp_to(tilt, -1, 1)};
    } else if (is("ntk_ptz_store_preset")) {
        preset_index(0x600);
    } else if (is("ntk_ptz_recall_preset")) {
        preset_index(0x602);
        // A missing speed means 1; arg2 is set even when the index was refused, and it is cleared
        // again below.
        e.arg2 = clamp_to(r.number("speed", 1.0f), 0, 1);
    } else if (is("ntk_ptz_flip")) {
        // Only "true", in any case, turns the flip on; "1" and any other text turn it off.
        e = {0x700, same_text(r.text("enabled"), "true") ? 1.0f : 0.0f, 0};
    } else if (is("ntk_ptz_focus")) {
        if (mode_is("auto")) {
            e = {0x400, 0, 0};
            debug_print(4, "ntk_ptz_focus, Auto focus on.\n");
        } else if (mode_is("manual")) {
            e = {0x402, clamp_to(r.number("distance", 0.5f), 0, 1), 0};
            debug_print(4, "ntk_ptz_focus, Manual focus to distance = %1.2f\n", double(e.arg1));
        }
    } else if (is("ntk_ptz_focus_speed")) {
        e = {0x404, clamp_to(r.number("focus_speed"), -1, 1), 0};
        debug_print(4, "Move manual focus at speed = %1.2f\n", double(e.arg1));
    } else if (is("ntk_ptz_white_balance")) {
        static const struct {
            const char* mode;
            int32_t code;
        } modes[] = {{"auto", 0x300}, {"indoor", 0x302}, {"outdoor", 0x304}, {"one_shot", 0x306}, {"manual", 0x308}};
        // An unknown or missing mode leaves code 0. Only manual white balance reads red and blue,
        // each 0.5 when missing.
        for (const auto& w : modes)
            if (mode_is(w.mode))
                e.code = w.code;
        if (e.code == 0x308) {
            e.arg1 = clamp_to(r.number("red", 0.5f), 0, 1);
            e.arg2 = clamp_to(r.number("blue", 0.5f), 0, 1);
        }
    } else if (is("ntk_ptz_exposure")) {
        if (mode_is("auto"))
            e = {0x500, 0, 0};
        else if (mode_is("manual"))
            e = {0x502, clamp_to(r.number("value", 0.5f), 0, 1), 0};
    }
    // A spoiled number discards everything, recalibration included.
    if (r.spoiled())
        return {};
    // Clears arguments that were set without a code, such as a recall's speed after a refused
    // index.
    if (e.code == 0)
        m.entry = {};
    return m;
}

} // namespace

ndi_ptz_message parse_ndi_ptz(const char* text, size_t length)
{
    // Null, empty and over-long texts give the empty message before any copy is made.
    if (!text || length == 0 || length > ndi_metadata_limit)
        return {};
    // The parser works in place on a terminated copy of exactly what arrived.
    std::vector<char> copy(text, text + length);
    // A zero byte inside the text ends it early for the parser.
    copy.push_back('\0');
    char* start = copy.data();
    // A leading marker of these three bytes is skipped, so the parse starts at the markup.
    if (length >= 3 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0)
        start += 3;
    try {
        rapidxml::xml_document<> doc;
        // Malformed text makes rapidxml throw, and the catch below turns that into the empty
        // message. Only the document's first node is read; anything but an element gives the empty
        // message.
        doc.parse<0>(start);
        const rapidxml::xml_node<>* node = doc.first_node();
        if (!node || node->type() != rapidxml::node_element)
            return {};
        return read_element(node);
    } catch (...) {
        return {};  // not well-formed: nothing is done
    }
}

// Runs until m_stop is set. Each capture waits at most 200 ms, so a stop is seen within that time
// plus the handling of one frame; captures that are not metadata are skipped.
void ptz::ndi_loop()
{
    pthread_setname_np(pthread_self(), "ndiPTZ");
    const NDIlib_send_instance_t sender = m_sender->instance();
    NDIlib_metadata_frame_t frame{0, NDIlib_send_timecode_synthesize, nullptr};
    while (!m_stop) {
        if (NDIlib_send_capture(sender, &frame, 200) != NDIlib_frame_type_metadata)
            continue;
        // The text is measured within what the runtime says arrived.
        size_t length = 0;
        if (frame.p_data)
            length = strnlen(frame.p_data, frame.length > 0 ? size_t(frame.length) : ndi_metadata_limit + 1);
        const ndi_ptz_message m = parse_ndi_ptz(frame.p_data, length);
        // The frame can be freed here because parse_ndi_ptz parsed a copy and the message holds
        // nothing of the frame.
        NDIlib_send_free_metadata(sender, &frame);
        if (m.recalibrate) {
            m_stepper->restart_zoom_servo();
            if (!m_stepper->m_zoom_servo)
                m_stepper->probe_multiport();
        }
        // Every metadata frame pushes one entry, including code 0 entries from texts that asked
        // for nothing.
        push_command(m.entry);
    }
}
