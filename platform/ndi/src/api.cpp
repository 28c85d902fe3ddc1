// The exported C entry points: argument checks, handle look-ups, and the hand-over to the objects.
#include "audio.h"
#include "finder.h"
#include "lend.h"
#include "ptz.h"
#include "receiver.h"
#include "registry.h"
#include "sender.h"
#include "wire.h"

#include <cstring>
#include <string>

using namespace ndi;

namespace {

// A framesync is only a shared reference to its receiver, so the receiver object outlives
// destruction of its own handle until the framesync handle is destroyed too.
struct Framesync {
    std::shared_ptr<Receiver> receiver;
};

// Turns a handle back into its object, and a null handle skips the registry. The returned
// shared_ptr keeps the object alive until the calling entry point returns, even if the handle is
// destroyed meanwhile.
template <class T>
std::shared_ptr<T> get(const void* handle) {
    return handle ? Registry<T>::instance().get(handle) : nullptr;
}

// Taking the handle out of the registry makes later look-ups of it return null; destroying the
// handle again, or a handle that was never issued, finds nothing and does nothing.
template <class T>
void destroy(const void* handle) {
    if (!handle) return;
    if (auto object = Registry<T>::instance().take(handle)) {
        // Receivers alone are shut at destruction; finders, senders and framesyncs only lose the
        // registry's reference.
        if constexpr (std::is_same_v<T, Receiver>) object->shut();
    }  // the object goes here, or when the last call still inside it returns
}

// A positive length caps the read, which stops earlier at a zero byte: length 5 over "ab\0cd"
// gives "ab", and length 3 over "abcdef" gives "abc". A length of zero or less reads up to the
// terminator, and a null frame or null data gives an empty string.
std::string metadata_text(const NDIlib_metadata_frame_t* m) {
    if (!m || !m->p_data) return {};
    if (m->length > 0) return std::string(m->p_data, strnlen(m->p_data, static_cast<std::size_t>(m->length)));
    return std::string(m->p_data);
}

// Every PTZ entry point goes through here. It returns false for an unknown handle or a failed
// send, and it always sends a synthesized timecode.
bool send_ptz(NDIlib_recv_instance_t r, const std::string& element, const ptz::Attributes& attributes = {}) {
    auto receiver = get<Receiver>(r);
    return receiver && receiver->send_metadata(ptz::element(element, attributes), NDIlib_send_timecode_synthesize);
}

NDIlib_find_instance_t make_finder(const NDIlib_find_create_t* s) {
    // With null settings, local sources are shown and no extra addresses are queried; p_groups is
    // never passed to the finder.
    const bool show_local = s ? s->show_local_sources : true;
    return static_cast<NDIlib_find_instance_t>(
        Registry<Finder>::instance().add(std::make_shared<Finder>(show_local, s ? s->p_extra_ips : nullptr)));
}

NDIlib_recv_instance_t make_receiver(const NDIlib_recv_create_v3_t* s) {
    // The settings are copied into a zeroed local. With null settings the source, name and field
    // flag stay zero, and the format and bandwidth get the defaults below.
    NDIlib_recv_create_v3_t settings{};
    if (s) settings = *s;
    else {
        settings.color_format = NDIlib_recv_color_format_UYVY_BGRA;
        settings.bandwidth = NDIlib_recv_bandwidth_highest;
    }
    return static_cast<NDIlib_recv_instance_t>(Registry<Receiver>::instance().add(std::make_shared<Receiver>(settings)));
}

NDIlib_send_instance_t make_sender(const NDIlib_send_create_t* s) {
    // A missing name becomes "", and missing settings mean no video clocking; a sender that fails
    // to start is dropped here without being registered, so the caller gets null.
    auto sender = std::make_shared<Sender>(s && s->p_ndi_name ? s->p_ndi_name : "", s ? s->clock_video : false);
    if (!sender->ok()) return nullptr;
    return static_cast<NDIlib_send_instance_t>(Registry<Sender>::instance().add(std::move(sender)));
}

}  // namespace

extern "C" {

// There is no global state, so initialization reports success without doing anything.
NDIlib_API bool NDIlib_initialize(void) { return true; }
NDIlib_API void NDIlib_destroy(void) {}
NDIlib_API const char* NDIlib_version(void) { return "Vorlane platform NDI runtime 5.6.0"; }
NDIlib_API bool NDIlib_is_supported_CPU(void) { return true; }

// Finder
NDIlib_API NDIlib_find_instance_t NDIlib_find_create_v2(const NDIlib_find_create_t* s) { return make_finder(s); }
NDIlib_API NDIlib_find_instance_t NDIlib_find_create_v3(const NDIlib_find_create_t* s, const char*) {
    return make_finder(s);
}
NDIlib_API void NDIlib_find_destroy(NDIlib_find_instance_t f) { destroy<Finder>(f); }
NDIlib_API const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t f, uint32_t* n) {
    // The count is zeroed before the look-up, so an unknown handle yields null with a count of 0.
    if (n) *n = 0;
    auto finder = get<Finder>(f);
    return finder ? finder->current(n) : nullptr;
}
NDIlib_API bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t f, uint32_t timeout_ms) {
    auto finder = get<Finder>(f);
    return finder && finder->wait(timeout_ms);
}

// Receiver
NDIlib_API NDIlib_recv_instance_t NDIlib_recv_create_v3(const NDIlib_recv_create_v3_t* s) { return make_receiver(s); }
NDIlib_API NDIlib_recv_instance_t NDIlib_recv_create_v4(const NDIlib_recv_create_v3_t* s, const char*) {
    return make_receiver(s);
}
NDIlib_API void NDIlib_recv_destroy(NDIlib_recv_instance_t r) { destroy<Receiver>(r); }
NDIlib_API void NDIlib_recv_connect(NDIlib_recv_instance_t r, const NDIlib_source_t* src) {
    if (auto receiver = get<Receiver>(r)) receiver->connect(src);
}
NDIlib_API NDIlib_frame_type_e NDIlib_recv_capture_v2(NDIlib_recv_instance_t r, NDIlib_video_frame_v2_t* v,
                                                      NDIlib_audio_frame_v2_t* a, NDIlib_metadata_frame_t* m,
                                                      uint32_t timeout_ms) {
    auto receiver = get<Receiver>(r);
    // v2 fills the float audio record and passes null for the v3 one; capture_v3 does the reverse.
    return receiver ? receiver->capture(v, a, nullptr, m, timeout_ms) : NDIlib_frame_type_none;
}
NDIlib_API NDIlib_frame_type_e NDIlib_recv_capture_v3(NDIlib_recv_instance_t r, NDIlib_video_frame_v2_t* v,
                                                      NDIlib_audio_frame_v3_t* a, NDIlib_metadata_frame_t* m,
                                                      uint32_t timeout_ms) {
    auto receiver = get<Receiver>(r);
    return receiver ? receiver->capture(v, nullptr, a, m, timeout_ms) : NDIlib_frame_type_none;
}
NDIlib_API void NDIlib_recv_free_video_v2(NDIlib_recv_instance_t, const NDIlib_video_frame_v2_t* v) {
    // The release goes by pointer alone, and both pointers in the record were lent by capture.
    if (!v) return;
    lend::release(v->p_data);
    lend::release(v->p_metadata);
}
NDIlib_API void NDIlib_recv_free_audio_v2(NDIlib_recv_instance_t, const NDIlib_audio_frame_v2_t* a) {
    if (!a) return;
    lend::release(a->p_data);
    lend::release(a->p_metadata);
}
NDIlib_API void NDIlib_recv_free_audio_v3(NDIlib_recv_instance_t, const NDIlib_audio_frame_v3_t* a) {
    if (!a) return;
    lend::release(a->p_data);
    lend::release(a->p_metadata);
}
NDIlib_API void NDIlib_recv_free_metadata(NDIlib_recv_instance_t, const NDIlib_metadata_frame_t* m) {
    if (m) lend::release(m->p_data);
}
NDIlib_API bool NDIlib_recv_send_metadata(NDIlib_recv_instance_t r, const NDIlib_metadata_frame_t* m) {
    auto receiver = get<Receiver>(r);
    // Needs a data pointer; the frame's own timecode is sent with it, unlike PTZ elements.
    return receiver && m && m->p_data && receiver->send_metadata(metadata_text(m), m->timecode);
}
NDIlib_API bool NDIlib_recv_set_tally(NDIlib_recv_instance_t r, const NDIlib_tally_t* t) {
    auto receiver = get<Receiver>(r);
    return receiver && t && receiver->set_tally(*t);
}
NDIlib_API void NDIlib_recv_get_queue(NDIlib_recv_instance_t r, NDIlib_recv_queue_t* q) {
    // A null output record is ignored, and an unknown handle gets all-zero counts.
    if (!q) return;
    auto receiver = get<Receiver>(r);
    *q = receiver ? receiver->queue() : NDIlib_recv_queue_t{};
}
NDIlib_API int NDIlib_recv_get_no_connections(NDIlib_recv_instance_t r) {
    auto receiver = get<Receiver>(r);
    return receiver ? receiver->connections() : 0;
}

// Receiver PTZ
NDIlib_API bool NDIlib_recv_ptz_is_supported(NDIlib_recv_instance_t r) {
    auto receiver = get<Receiver>(r);
    return receiver && receiver->ptz_supported();
}
NDIlib_API bool NDIlib_recv_ptz_zoom(NDIlib_recv_instance_t r, const float zoom) {
    // Floats are written as text by ptz::number, and preset indexes by std::to_string, so preset 3
    // is sent as "3".
    return send_ptz(r, "ntk_ptz_zoom", {{"zoom", ptz::number(zoom)}});
}
NDIlib_API bool NDIlib_recv_ptz_zoom_speed(NDIlib_recv_instance_t r, const float speed) {
    return send_ptz(r, "ntk_ptz_zoom_speed", {{"zoom_speed", ptz::number(speed)}});
}
NDIlib_API bool NDIlib_recv_ptz_pan_tilt(NDIlib_recv_instance_t r, const float pan, const float tilt) {
    return send_ptz(r, "ntk_ptz_pan_tilt", {{"pan", ptz::number(pan)}, {"tilt", ptz::number(tilt)}});
}
NDIlib_API bool NDIlib_recv_ptz_pan_tilt_speed(NDIlib_recv_instance_t r, const float pan_speed, const float tilt_speed) {
    return send_ptz(r, "ntk_ptz_pan_tilt_speed",
                    {{"pan_speed", ptz::number(pan_speed)}, {"tilt_speed", ptz::number(tilt_speed)}});
}
NDIlib_API bool NDIlib_recv_ptz_store_preset(NDIlib_recv_instance_t r, const int preset) {
    return send_ptz(r, "ntk_ptz_store_preset", {{"index", std::to_string(preset)}});
}
NDIlib_API bool NDIlib_recv_ptz_recall_preset(NDIlib_recv_instance_t r, const int preset, const float speed) {
    return send_ptz(r, "ntk_ptz_recall_preset", {{"index", std::to_string(preset)}, {"speed", ptz::number(speed)}});
}
NDIlib_API bool NDIlib_recv_ptz_auto_focus(NDIlib_recv_instance_t r) {
    // Both focus calls use one element and differ in mode; only the manual one carries a distance.
    return send_ptz(r, "ntk_ptz_focus", {{"mode", "auto"}});
}
NDIlib_API bool NDIlib_recv_ptz_focus(NDIlib_recv_instance_t r, const float distance) {
    return send_ptz(r, "ntk_ptz_focus", {{"mode", "manual"}, {"distance", ptz::number(distance)}});
}
NDIlib_API bool NDIlib_recv_ptz_focus_speed(NDIlib_recv_instance_t r, const float speed) {
    return send_ptz(r, "ntk_ptz_focus_speed", {{"focus_speed", ptz::number(speed)}});
}
NDIlib_API bool NDIlib_recv_ptz_white_balance_auto(NDIlib_recv_instance_t r) {
    // The five white balance calls share one element and differ only in mode; manual also adds red
    // and blue.
    return send_ptz(r, "ntk_ptz_white_balance", {{"mode", "auto"}});
}
NDIlib_API bool NDIlib_recv_ptz_white_balance_indoor(NDIlib_recv_instance_t r) {
    return send_ptz(r, "ntk_ptz_white_balance", {{"mode", "indoor"}});
}
NDIlib_API bool NDIlib_recv_ptz_white_balance_outdoor(NDIlib_recv_instance_t r) {
    return send_ptz(r, "ntk_ptz_white_balance", {{"mode", "outdoor"}});
}
NDIlib_API bool NDIlib_recv_ptz_white_balance_oneshot(NDIlib_recv_instance_t r) {
    return send_ptz(r, "ntk_ptz_white_balance", {{"mode", "one_shot"}});
}
NDIlib_API bool NDIlib_recv_ptz_white_balance_manual(NDIlib_recv_instance_t r, const float red, const float blue) {
    return send_ptz(r, "ntk_ptz_white_balance",
                    {{"mode", "manual"}, {"red", ptz::number(red)}, {"blue", ptz::number(blue)}});
}
NDIlib_API bool NDIlib_recv_ptz_exposure_auto(NDIlib_recv_instance_t r) {
    return send_ptz(r, "ntk_ptz_exposure", {{"mode", "auto"}});
}
NDIlib_API bool NDIlib_recv_ptz_exposure_manual(NDIlib_recv_instance_t r, const float level) {
    return send_ptz(r, "ntk_ptz_exposure", {{"mode", "manual"}, {"value", ptz::number(level)}});
}

// Frame synchroniser
NDIlib_API NDIlib_framesync_instance_t NDIlib_framesync_create(NDIlib_recv_instance_t r) {
    auto receiver = get<Receiver>(r);
    // A framesync needs a live receiver. It gets a new handle of its own and holds the receiver
    // object rather than the receiver's handle.
    if (!receiver) return nullptr;
    return static_cast<NDIlib_framesync_instance_t>(
        Registry<Framesync>::instance().add(std::make_shared<Framesync>(Framesync{std::move(receiver)})));
}
NDIlib_API void NDIlib_framesync_destroy(NDIlib_framesync_instance_t f) { destroy<Framesync>(f); }

// Sender
NDIlib_API NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t* s) { return make_sender(s); }
NDIlib_API NDIlib_send_instance_t NDIlib_send_create_v2(const NDIlib_send_create_t* s, const char*) {
    return make_sender(s);
}
NDIlib_API void NDIlib_send_destroy(NDIlib_send_instance_t s) { destroy<Sender>(s); }
NDIlib_API void NDIlib_send_send_video_v2(NDIlib_send_instance_t s, const NDIlib_video_frame_v2_t* v) {
    auto sender = get<Sender>(s);
    if (sender && v) sender->send_video(*v);
}
NDIlib_API void NDIlib_send_send_video_async_v2(NDIlib_send_instance_t s, const NDIlib_video_frame_v2_t* v) {
    // The frame is copied before the call returns, so the caller's buffer is free at once.
    NDIlib_send_send_video_v2(s, v);
}
NDIlib_API void NDIlib_send_send_audio_v2(NDIlib_send_instance_t s, const NDIlib_audio_frame_v2_t* a) {
    auto sender = get<Sender>(s);
    // A frame with no sender, no data or fewer than one sample is dropped without notice.
    if (!sender || !a || !a->p_data || a->no_samples < 1) return;
    // For 480 samples with a stride of 0, the stride becomes 480 * 4 = 1920 bytes; a given stride
    // of 1000 is under 1920, so that frame is dropped.
    const int stride = a->channel_stride_in_bytes > 0 ? a->channel_stride_in_bytes : a->no_samples * 4;
    if (stride < a->no_samples * 4) return;
    wire::AudioDesc d{a->sample_rate, a->no_channels, a->no_samples, a->timecode, 0};
    // The sender takes the stride in floats, 1920 / 4 = 480 in the example.
    sender->send_audio(d, a->p_data, static_cast<std::size_t>(stride) / 4, a->p_metadata);
}
NDIlib_API void NDIlib_util_send_send_audio_interleaved_32s(NDIlib_send_instance_t s,
                                                            const NDIlib_audio_frame_interleaved_32s_t* a) {
    auto sender = get<Sender>(s);
    // The channel and sample counts must lie within the wire limits before a conversion buffer is
    // sized from them.
    if (!sender || !a || !a->p_data || a->no_channels < 1 || a->no_channels > wire::max_channels ||
        a->no_samples < 1 || a->no_samples > wire::max_samples)
        return;
    // The result holds one channel after another, each no_samples floats long, which is why the
    // stride passed below is no_samples.
    const auto planar = audio::planar_from_interleaved_32s(a->p_data, a->no_channels, a->no_samples, a->reference_level);
    wire::AudioDesc d{a->sample_rate, a->no_channels, a->no_samples, a->timecode, 0};
    sender->send_audio(d, planar.data(), static_cast<std::size_t>(a->no_samples), nullptr);
}
NDIlib_API void NDIlib_send_send_metadata(NDIlib_send_instance_t s, const NDIlib_metadata_frame_t* m) {
    auto sender = get<Sender>(s);
    if (sender && m && m->p_data) sender->send_metadata(metadata_text(m), m->timecode);
}
NDIlib_API NDIlib_frame_type_e NDIlib_send_capture(NDIlib_send_instance_t s, NDIlib_metadata_frame_t* m,
                                                   uint32_t timeout_ms) {
    auto sender = get<Sender>(s);
    // An unknown handle gives none.
    return sender ? sender->capture(m, timeout_ms) : NDIlib_frame_type_none;
}
NDIlib_API void NDIlib_send_free_metadata(NDIlib_send_instance_t, const NDIlib_metadata_frame_t* m) {
    if (m) lend::release(m->p_data);
}
NDIlib_API bool NDIlib_send_get_tally(NDIlib_send_instance_t s, NDIlib_tally_t* t, uint32_t timeout_ms) {
    auto sender = get<Sender>(s);
    // An unknown handle gives false without touching the tally record.
    return sender && sender->get_tally(t, timeout_ms);
}
NDIlib_API int NDIlib_send_get_no_connections(NDIlib_send_instance_t s, uint32_t timeout_ms) {
    auto sender = get<Sender>(s);
    // An unknown handle reports 0 connections.
    return sender ? sender->connections(timeout_ms) : 0;
}
NDIlib_API void NDIlib_send_clear_connection_metadata(NDIlib_send_instance_t s) {
    if (auto sender = get<Sender>(s)) sender->clear_connection_metadata();
}
NDIlib_API void NDIlib_send_add_connection_metadata(NDIlib_send_instance_t s, const NDIlib_metadata_frame_t* m) {
    auto sender = get<Sender>(s);
    // Needs data; the text goes through metadata_text, so the same length rules apply.
    if (sender && m && m->p_data) sender->add_connection_metadata(metadata_text(m), m->timecode);
}
NDIlib_API const NDIlib_source_t* NDIlib_send_get_source_name(NDIlib_send_instance_t s) {
    auto sender = get<Sender>(s);
    return sender ? sender->source() : nullptr;
}
// A byte budget of about 150 Mbit/s at 1080p60, in proportion to the picture area.
NDIlib_API int NDIlib_send_get_target_frame_size(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t* v) {
    // Returns 0 for a missing frame or when either side is outside 1 to max_dimension.
    if (!v || v->xres < 1 || v->yres < 1 || v->xres > wire::max_dimension || v->yres > wire::max_dimension) return 0;
    // 1920 × 1080 × 3 / 20 = 311040 bytes a frame; at 60 frames a second that is about 18.7 MB, or
    // about 149 Mbit/s. The product is taken in long long before the division.
    return static_cast<int>(static_cast<long long>(v->xres) * v->yres * 3 / 20);
}
NDIlib_API int NDIlib_send_get_q_factor(NDIlib_send_instance_t, const NDIlib_video_frame_v2_t* v) {
    // Fixed at 90 for any frame, whatever its size.
    return v ? 90 : 0;
}

}  // extern "C"
