/*
 * Queues finished audio blocks and hands them one by one to a send function on thread "audcomp":
 * the NDI sender's send_audio, or a function given at construction. push takes blocks only after
 * enable and drops the oldest to keep the queue short; the destructor queues an empty block, which
 * makes the thread return before it is joined.
 */
#include "audio_compress.h"

#include "debug.h"
#include "hardware.h"
#include "network_send.h"

#include <cstdio>
#include <pthread.h>

audio_compress::audio_compress(std::shared_ptr<hardware> hw, std::shared_ptr<network_send> sender)
    : m_hw(std::move(hw)), m_sender(std::move(sender))
{
    // The raw pointer stays valid because m_sender is released only after the thread is joined.
    m_send = [s = m_sender.get()](const block& b) { s->send_audio(b); };
    m_thread = std::thread(&audio_compress::send_frames, this);
}

audio_compress::audio_compress(std::shared_ptr<hardware> hw, send_function send)
    : m_hw(std::move(hw)), m_send(std::move(send))
{
    m_thread = std::thread(&audio_compress::send_frames, this);
}

audio_compress::~audio_compress()
{
    debug_print(3, "audio_compress Destructor\n");
    std::fflush(stdout);
    // Ends "audcomp" whether or not the path was ever enabled.
    append(nullptr);
    if (m_thread.joinable())
        m_thread.join();
    m_queue.clear();
    m_sender.reset();
    m_hw.reset();
}

void audio_compress::enable()
{
    std::lock_guard lock(m_lock);
    m_accepting = true;
}

void audio_compress::push(block b)
{
    {
        std::lock_guard lock(m_lock);
        if (!m_accepting)
            return;
        m_queue.push_back(std::move(b));
        debug_char(4, 'a');
        // The oldest blocks are dropped until at most three remain, so a slow sender loses old
        // audio rather than delaying it.
        while (m_queue.size() >= 4) {
            m_queue.pop_front();
            debug_char(1, '~');
        }
    }
    m_queued.notify_one();
}

void audio_compress::append(block b)
{
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(std::move(b));
    }
    m_queued.notify_one();
}

void audio_compress::send_frames()
{
    pthread_setname_np(pthread_self(), "audcomp");
    for (;;) {
        block b;
        {
            std::unique_lock lock(m_lock);
            m_queued.wait(lock, [this] { return !m_queue.empty(); });
            b = std::move(m_queue.front());
            m_queue.pop_front();
            debug_char(4, 'A');
        }
        // An empty block, from the capture's end or the destructor, ends the loop.
        if (!b)
            return;
        m_send(b);
    }
}
