/*
 * Drives the head's three tally LEDs from the NDI sender's tally state. Construction switches all
 * three off and, only when the sender has an instance, starts a thread that polls the tally and
 * writes each LED's brightness file. Destruction sets the stop flag and joins that thread before
 * releasing the sender.
 */
#include "tally.h"

#include "debug.h"
#include "network_send.h"

#include "camhead/paths.h"

#include <cstdio>
#include <pthread.h>
#include <string>

namespace {

const char* const led_paths[3] = {
    "/sys/class/leds/tally_led/brightness",
    "/sys/class/leds/main_led/brightness",
    "/sys/class/leds/prvw_led/brightness",
};

} // namespace

tally::tally(std::shared_ptr<network_send> sender) : m_sender(std::move(sender))
{
    write_led(1, false);
    write_led(2, false);
    write_led(0, false);
    // With no sender or no instance, no thread starts and the LEDs stay off.
    if (m_sender && m_sender->instance())
        m_thread = std::thread(&tally::run, this);
}

tally::~tally()
{
    debug_print(3, "tally Destructor\n");
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_sender.reset();
}

void tally::write_led(int index, bool on)
{
    if (index < 0 || index > 2)
        return;
    const std::string path = camhead::machine_path(led_paths[index]);
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        debug_print(2, "Failed to open %s\n", path.c_str());
        return;
    }
    // The brightness file takes 255 for on and 0 for off.
    std::fprintf(f, "%i", on ? 255 : 0);
    std::fclose(f);
}

void tally::run()
{
    pthread_setname_np(pthread_self(), "tally");
    NDIlib_tally_t t{};
    while (!m_stop) {
        // A false return leaves the LEDs as they were. The 500 ms timeout bounds how long the
        // destructor's join waits for m_stop to be seen.
        if (!NDIlib_send_get_tally(m_sender->instance(), &t, 500))
            continue;
        write_led(0, t.on_program || t.on_preview);
        write_led(1, t.on_program);
        write_led(2, t.on_preview);
    }
}
