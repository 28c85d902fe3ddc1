#pragma once
// The video compressor: captured picture pairs in, the camera head's two NDI video streams out.
// "vidcomp" codes each picture with the FPGA's SpeedHQ encoder cores at the quality the NDI sender
// asks for, "vidcomp:copy" packs the cores' output into one SpeedHQ frame, and "send_full" and
// "send_prvw" hand the frames to the sender. Queues of at most three entries join the threads, so
// a slow stage loses pictures instead of holding up the camera.
#include "frame_queue.h"
#include "quant_tables.h"
#include "video_capture.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class hardware;
class network_send;

class video_compress {
public:
    // One compressed picture.
    struct frame_t {
        int stream_index = 0;  // 0 full, 1 preview
        int format = 0;        // 1 for 4:2:0, 0 for 4:2:2
        int width_cut = 0;     // 1 when a 4:2:2 width was cut to a multiple of 16
        int xRes = 0;          // coded width
        int yRes = 0;
        int stride = 0;        // of the captured picture
        int rate_numerator = 0;
        int rate_denominator = 1;
        uint32_t fourcc = 0;
        int64_t timestamp = 0;  // 100 ns units
        int field_id = 2;       // 0 or 1 for a field, anything else for a progressive picture
        int quality = 0;
        int table_slot = 0;
        int output_offset = -1;  // in the reserved memory; -1 until allocated
        int core_budget = 0;
        int slice_sizes[4] = {};
        uint8_t header[4] = {};
        uint32_t trailer = 0;
        const uint8_t* slice_addresses[4] = {};
        uint64_t output_claim = 0;  // where its output began in the area's running count of bytes
        std::unique_ptr<uint8_t[]> packed_data;
        int packed_size = 0;
    };

    using frame_pair = video_capture::frame_pair_t;
    // Where the send threads hand their frames; by default the NDI sender.
    using send_function = std::function<void(const std::shared_ptr<frame_t>& frame, int stream)>;

    static constexpr int max_cores = 4;
    static constexpr int table_slots = 8;

    // Starts the four threads; the input stays closed until enable(). `sender` may be null (no rate
    // queries) when `send` is given.
    video_compress(std::shared_ptr<hardware> hw, std::shared_ptr<network_send> sender, send_function send = {});
    ~video_compress();
    video_compress(const video_compress&) = delete;
    video_compress& operator=(const video_compress&) = delete;

    void enable();
    void queue_input(std::shared_ptr<frame_pair> pair);
    void queue_copy(std::shared_ptr<frame_t> frame);
    void queue_send(std::shared_ptr<frame_t> frame);

    static uint32_t fourcc(int stream_index, int format);
    // The compressed frame for a captured picture (coded width, FourCC, times), not yet allocated.
    static std::shared_ptr<frame_t> make_frame(const video_capture::frame_t& picture);

    struct drop_counts {
        uint64_t input, copy, full_send, preview_send;
        uint64_t encoder_lost;  // pictures given up because the encoder did not finish
        uint64_t overwritten;   // frames whose output was reused before they were packed
    };
    drop_counts drops() const;
    int core_count() const { return m_cores; }
    int stream_quality(int stream) const { return m_stream[stream].q_factor; }

    // The encoder cores. Only "vidcomp" calls these but pack_frame.
    bool allocate_output(frame_t& frame);  // false when a frame cannot fit the output area
    void select_quantiser(frame_t& frame, int quality);
    void load_quantiser(int slot, const quant_table& table);
    void program_cores(const frame_t& frame, uint32_t source);
    void start_cores();
    int collect_slices(frame_t& frame);  // the number of slices that did not fit
    // Copies the frame's slices out of the output area; false (nothing kept) when the area has
    // been handed out again over them since they were coded.
    bool pack_frame(frame_t& frame);
    bool output_intact(const frame_t& frame) const;
    void reset_cores();

private:
    struct stream_state {
        int xRes = 0, yRes = 0, rate_numerator = 0, rate_denominator = 0;
        int target_size = 0;
        int q_factor = 99;
    };

    void count_cores();
    void compress_frames();
    void copy_frames();
    // Threads "send_full" and "send_prvw": each hands its stream's frames to the sender.
    void send_full() { send_frames(0); }
    void send_prvw() { send_frames(1); }
    void send_frames(int stream);
    bool encode(std::shared_ptr<frame_t>& frame, const video_capture::frame_t& picture);
    std::shared_ptr<frame_t> prepare_frame(const video_capture::frame_t& picture);
    // The preview stream's frame of a full picture's code (the preview input is off).
    static std::shared_ptr<frame_t> preview_copy(const frame_t& full, const video_capture::frame_t& picture);
    void update_frame_size(stream_state& s, const video_capture::frame_t& picture);
    int query_quality(const frame_t& frame);
    bool wait_encoder();
    bool cores_done();
    uint32_t core_word(int core, uint32_t word) const { return 64u * static_cast<uint32_t>(core) + word; }

    std::shared_ptr<hardware> m_hw;
    std::shared_ptr<network_send> m_sender;
    send_function m_send;

    int m_cores = 1;
    uint32_t m_area_start = 0, m_area_size = 0;
    // Bytes of the output area handed out so far, counting the tail skipped at each wrap: a frame
    // whose output began at claim c is intact while no more than c + area size have been handed out.
    std::atomic<uint64_t> m_area_claimed{0};
    int m_slot_quality[table_slots];
    int m_next_slot = 0;
    stream_state m_stream[2];
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_encoder_lost{0};
    std::atomic<uint64_t> m_overwritten{0};

    frame_queue<frame_pair> m_input{'!', false};
    frame_queue<frame_t> m_copy{'@', true};
    frame_queue<frame_t> m_full{'#', true};
    frame_queue<frame_t> m_preview{'$', true};

    std::thread m_compress_thread, m_copy_thread, m_full_thread, m_preview_thread;
};
