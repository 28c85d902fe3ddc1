#pragma once
// The audio send path: a queue of at most three blocks and thread "audcomp", which hands each block
// to the NDI sender. It does not compress; the name follows the video path.
#include "audio_capture.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class hardware;
class network_send;

class audio_compress {
public:
    using block = std::shared_ptr<audio_capture::frame_t>;
    using send_function = std::function<void(const block&)>;

    audio_compress(std::shared_ptr<hardware> hw, std::shared_ptr<network_send> sender);
    // Blocks go to `send` instead of an NDI sender.
    audio_compress(std::shared_ptr<hardware> hw, send_function send);
    ~audio_compress();
    audio_compress(const audio_compress&) = delete;
    audio_compress& operator=(const audio_compress&) = delete;

    // Blocks are taken only once enabled.
    void enable();
    // Queues a block (an empty one ends "audcomp"); the oldest go while more than three wait.
    void push(block b);

private:
    void send_frames();
    void append(block b);

    std::shared_ptr<hardware> m_hw;
    std::shared_ptr<network_send> m_sender;
    send_function m_send;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_queued;
    std::deque<block> m_queue;
    bool m_accepting = false;
};
