// Thread "viscaPTZ": VISCA over IP on UDP 52381, the web-control link on 127.0.0.1:52385/52386 and
// the network-setup enquiry on UDP 52380, served from one select loop.
#include "debug.h"
#include "hardware.h"
#include "ptz.h"

#include "camhead/net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// The enquiry and VISCA ports are bound on every address of eth0. The web pair lives on loopback:
// requests arrive on 52385 and answers go to 52386.
constexpr uint16_t enquiry_port = 52380;
constexpr uint16_t visca_port = 52381;
constexpr uint16_t web_port = 52385;
constexpr uint16_t web_answer_port = 52386;
// Bounds each receive, the copy that answers are built in, and the multi-port read.
constexpr size_t buffer_size = 1000;
// Type (2 bytes), payload length (2) and sequence number (4); the VISCA message starts at byte 8.
constexpr size_t header_size = 8;

// Owns a socket.
class socket_fd {
public:
    explicit socket_fd(int fd = -1) : m_fd(fd) {}
    socket_fd(socket_fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    // Swapping means the descriptor held before is closed when the moved-from temporary dies,
    // which is how visca_loop's assignments take over.
    socket_fd& operator=(socket_fd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~socket_fd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int get() const { return m_fd; }
    // After release the destructor no longer closes the descriptor, and the caller owns it.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Both arguments are in host order and are stored in network order.
sockaddr_in ipv4(uint32_t host_order_address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host_order_address);
    a.sin_port = htons(port);
    return a;
}

socket_fd open_udp()
{
    // SOCK_CLOEXEC keeps the socket from passing to programs the process executes.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("Cannot open UDP socket!");
    return socket_fd(fd);
}

// The control reply 02 01 00 01, the sequence number, 01; its length.
size_t make_control_reply(uint8_t* buffer, uint32_t sequence)
{
    // The sequence is written big-endian into bytes 4..7, the same place sequence_of reads it
    // from.
    const uint8_t reply[9] = {0x02, 0x01, 0x00, 0x01, uint8_t(sequence >> 24), uint8_t(sequence >> 16),
                              uint8_t(sequence >> 8), uint8_t(sequence), 0x01};
    std::memcpy(buffer, reply, sizeof reply);
    return sizeof reply;
}

void send_control_reply(const ptz::reply_sink& send, uint32_t sequence)
{
    uint8_t reply[9];
    send(reply, make_control_reply(reply, sequence));
}

uint32_t sequence_of(const uint8_t* d)
{
    // Callers reach this only with more than 8 bytes, so bytes 4..7 exist.
    return uint32_t{d[4]} << 24 | uint32_t{d[5]} << 16 | uint32_t{d[6]} << 8 | d[7];
}

void print_bytes(int threshold, const char* title, const uint8_t* d, size_t n)
{
    debug_print(threshold, "%s", title);
    for (size_t i = 0; i < n; ++i)
        debug_print(threshold, "0x%02x ", d[i]);
    debug_print(threshold, "\n");
}

// Most significant first, one nibble per byte. For example, 0x1234 with count 4 gives 01 02 03 04;
// higher bits are dropped.
void put_nibbles(uint8_t*& p, uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i)
        *p++ = static_cast<uint8_t>((value >> (4 * i)) & 0xF);
}

// Every field ends with an FF byte.
void append(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0xFF);
}

std::string mac_text(const uint8_t* mac)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::string dotted(const char* key, const uint8_t* a)
{
    char text[40];
    std::snprintf(text, sizeof text, "%s%u.%u.%u.%u", key, a[0], a[1], a[2], a[3]);
    return text;
}

} // namespace

// A UDP socket for the head's network: bound to `port` on every address when asked, broadcast on,
// tied to "eth0".
int ptz::open_broadcast_socket(uint16_t port, bool bind_it)
{
    // If bind or a socket option fails and throws, owner closes the socket; on success release
    // hands it to the caller.
    socket_fd owner = open_udp();
    const int fd = owner.get();
    if (bind_it) {
        const sockaddr_in a = ipv4(INADDR_ANY, port);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("Cannot bind UDP socket!");
    }
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        throw std::runtime_error("Fail to set broadcast enable!");
    if (!camhead::bind_to_device(fd, "eth0"))
        throw std::runtime_error("Fail to bind to eth0!");
    return owner.release();
}

int ptz::open_loopback_socket(uint16_t port)
{
    socket_fd owner = open_udp();
    const int fd = owner.get();
    const sockaddr_in a = ipv4(INADDR_LOOPBACK, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("Cannot bind LOOP UDP socket!");
    if (!camhead::bind_to_device(fd, "lo"))
        throw std::runtime_error("Fail to bind to loopback!");
    return owner.release();
}

// The reply payload stands in `buffer` from byte 8, behind the request's header: the header becomes
// that of a reply of this length, the request's sequence number kept.
void ptz::send_visca_reply(const reply_sink& send, uint8_t* buffer, size_t total)
{
    // 01 11 marks a reply, and bytes 2..3 hold the payload length big-endian. For example, total
    // 11 gives 00 03. Bytes 4..7 stay as the request set them.
    buffer[0] = 0x01;
    buffer[1] = 0x11;
    buffer[2] = static_cast<uint8_t>((total - header_size) >> 8);
    buffer[3] = static_cast<uint8_t>(total - header_size);
    send(buffer, total);
}

void ptz::send_web_reply(const reply_sink& send, uint8_t* buffer, size_t total)
{
    send_visca_reply(send, buffer, total);
}

void ptz::handle_visca_datagram(const reply_sink& send, const uint8_t* d, size_t n)
{
    // A datagram of only a header has no message, and the check also makes d[8] readable.
    if (n <= header_size)
        return;
    // A control datagram is answered with sequence 0.
    if (d[0] == 0x02) {
        send_control_reply(send, 0);
    } else if (d[0] == 0x01 && (d[1] == 0x00 || d[1] == 0x10) && d[8] == 0x81 && d[n - 1] == 0xFF) {
        process_visca_packet(send, d, n, 1);
    } else {
        debug_print(4, "ctrl_fd sequency Err\n");
        send_control_reply(send, sequence_of(d));
    }
}

void ptz::handle_web_datagram(const reply_sink& send, const uint8_t* d, size_t n)
{
    if (n <= header_size)
        return;
    if (d[0] == 0x02) {
        send_control_reply(send, 0);
    } else if (d[0] == 0x01 && d[8] == 0x82 && d[n - 1] == 0xFF) {
        print_bytes(4, "Web Comm : ", d, n);
        process_visca_packet(send, d, n, 2);
    }
}

void ptz::process_visca_packet(const reply_sink& send, const uint8_t* datagram, size_t length, int mode)
{
    // The message needs at least its address and category bytes.
    if (length < header_size + 2 || !(datagram[8] & 0x80)) {
        std::puts("#2 Packet Process UNKNOWN");
        return;
    }
    // Every answer is written over a copy of the datagram from byte 8 and keeps its header's
    // sequence number.
    uint8_t copy[buffer_size];
    // Longer datagrams are cut to 1000 bytes, and the parser sees only that part.
    const size_t n = std::min(length, buffer_size);
    std::memcpy(copy, datagram, n);
    // The reply address byte is 0x90 for mode 1 and 0xA0 for mode 2.
    const uint8_t x = mode == 2 ? 0xA0 : 0x90;
    // Sends the reply payload that stands in the copy from byte 8 as a VISCA reply.
    const auto answer_buffer = [&](size_t total) {
        if (mode != 1 && mode != 2) {
            std::puts("VISCA parser error");
            return;
        }
        (mode == 1 ? send_visca_reply : send_web_reply)(send, copy, total);
    };
    const auto answer = [&](std::initializer_list<uint8_t> payload) {
        // The payload overwrites the message in the copy, and the sender then rewrites the header
        // for its length.
        std::memcpy(copy + header_size, payload.begin(), payload.size());
        answer_buffer(header_size + payload.size());
    };

    const uint8_t category = datagram[9];
    if (category == 0x01 || category == 0x11) {
        // The acknowledgement goes out before parsing. Completion (51) or error (60 02) follows
        // once the result is known.
        answer({x, 0x41, 0xFF});
        const unsigned result = parse_visca(datagram + header_size, n - header_size, mode);
        if (result == visca_result::accepted) {
            answer({x, 0x51, 0xFF});
        } else if (result == visca_result::refused) {
            std::puts("VISCA parser Error Syntax");
            answer({x, 0x60, 0x02, 0xFF});
        } else {
            debug_print(4, "\n");
            print_bytes(4, "#Comm     : ", datagram, n);
            std::puts("VISCA parser flag unknown");
            answer({x, 0x60, 0x02, 0xFF});
        }
    } else if (category == 0x09 || category == 0x19 || category == 0x29) {
        const unsigned number = parse_visca(datagram + header_size, n - header_size, mode);
        size_t total = 0;
        // A number answer_inquiry has no case for leaves total at 0, and the error is sent
        // instead.
        answer_inquiry(copy, number, x, total);
        if (total) {
            answer_buffer(total);
        } else {
            std::puts("VISCA INQUIRY parser flag unknown");
            answer({x, 0x60, 0x02, 0xFF});
        }
    } else {
        std::puts("Packet Process UNKNOWN");
        answer({x, 0x60, 0x02, 0xFF});
    }
    std::fflush(stdout);
}

// The zoom position scaled to 0..0x4000 over the servo's range (0 while that range is unknown).
int ptz::zoom_inquiry_value()
{
    Stepper& s = *m_stepper;
    // Without the servo the reading stays 0xFFFF, and it becomes -1 after ten failed reads.
    int position = 0xFFFF;
    if (s.m_zoom_servo) {
        bool read = false;
        for (int attempt = 0; attempt < 10 && !read; ++attempt)
            read = s.read_zoom_position(position);
        if (!read)
            position = -1;
    }
    const int width = s.m_zoom_max - s.m_zoom_min;
    debug_print(4, "zoom Pos       : %d, limit-width   %d\n", position, width);
    debug_print(4, "SERVO_MAX_POS  : %d, SERVO_MIN_POS %d\n", s.m_zoom_max.load(), s.m_zoom_min.load());
    // An unknown range (max not above min) answers 0 rather than dividing by zero.
    if (width <= 0)
        return 0;
    const float range = 16384.0f / static_cast<float>(width);
    debug_print(4, "zoomRange      : %f\n", range);
    // For example, min 1000 and max 9192 give a width of 8192 and a range of 2.0, so position 3000
    // gives 4000.
    const int zoom = static_cast<int>(static_cast<float>(position - s.m_zoom_min) * range);
    debug_print(4, "zoom_pos       : %d\n", zoom);
    return zoom;
}

// Writes the answer to an inquiry from byte 8 of `buffer`; total := its datagram length, or 0 for a
// number that has no answer.
void ptz::answer_inquiry(uint8_t* buffer, unsigned number, uint8_t x, size_t& total)
{
    // Every answer starts with the address byte and 50, and the FF terminator is added after the
    // switch.
    uint8_t* const start = buffer + header_size;
    uint8_t* p = start;
    *p++ = x;
    *p++ = 0x50;
    Stepper& s = *m_stepper;
    const uint8_t focus = m_focus_state == 1 ? 0x03 : 0x02;
    switch (number) {
    case 7: {
        debug_print(4, "INQUIRY_PANTILT_PositionInq\n");
        const int32_t pan_actual = actual(1), tilt_actual = actual(0);
        debug_print(4, "degree PanPos  : %d, %X, %d\n", pan_actual, 0, s.m_pan_center);
        debug_print(4, "degree TiltPos : %d, %X, %d\n", tilt_actual, 0, s.m_tilt_center);
        // The offset from the centre is in units of 256 steps, and only its low 16 bits are sent.
        // For example, -512 gives 0F 0F 0F 0E.
        put_nibbles(p, static_cast<uint32_t>(pan_actual - s.m_pan_center) >> 8, 4);
        put_nibbles(p, static_cast<uint32_t>(tilt_actual - s.m_tilt_center) >> 8, 4);
        break;
    }
    case 8:
        debug_print(4, "INQUIRY_ZOOM_PositionInq\n");
        put_nibbles(p, static_cast<uint32_t>(zoom_inquiry_value()), 4);
        break;
    case 9:
        debug_print(4, "INQUIRY_CAM_PowerInq\n");
        *p++ = 0x02;
        break;
    case 10:
        debug_print(4, "INQUIRY_CAM_PowerInq\n");
        *p++ = static_cast<uint8_t>(camera_power_state());
        break;
    case 12:
        debug_print(4, "INQUIRY_CAM_VersionInq\n");
        for (uint8_t b : {0x0E, 0x0E, 0x11, 0x20, 0x00, 0x01, 0x01})
            *p++ = b;
        break;
    case 13:
    case 14:
        debug_print(4, number == 13 ? "INQUIRY_VideoSystemSETInq\n" : "INQUIRY_AudioSystemSETInq\n");
        read_signal_codes(m_video_code, m_audio_code);
        debug_print(4, "hdmi vidState %X, audState %X\n", m_video_code, m_audio_code);
        *p++ = static_cast<uint8_t>(number == 13 ? m_video_code : m_audio_code);
        break;
    case 15:
        debug_print(4, "INQUIRY_TallyLampInq\n");
        *p++ = m_tally ? 0x02 : 0x03;
        break;
    case 16:
        debug_print(4, "INQUIRY_Pan_ReverseInq\n");
        *p++ = m_pan_reverse ? 1 : 0;
        break;
    case 17:
        debug_print(4, "INQUIRY_Tilt_ReverseInq\n");
        *p++ = m_tilt_reverse ? 1 : 0;
        break;
    case 18:
        debug_print(4, "INQUIRY_PanTilt_RampCurveInq\n");
        *p++ = static_cast<uint8_t>(static_cast<unsigned>(m_speed_up * 10.0f - 10.0f));
        break;
    case 19: {
        debug_print(4, "INQUIRY_CAM_Block_BECInq\n");
        // The width less 100, cut to 16 bits; a width of 0 sends 0.
        const uint32_t w = s.m_zoom_width != 0 ? static_cast<uint16_t>(s.m_zoom_width - 100) : 0;
        debug_print(4, "zoom margin limit-width %d\n", static_cast<int>(w));
        put_nibbles(p, w, 4);
        put_nibbles(p, static_cast<uint32_t>(s.m_zoom_torque.load()), 4);
        *p++ = static_cast<uint8_t>((s.m_zoom_servo ? 1 : 0) | (s.m_multiport ? 4 : 0));
        *p++ = static_cast<uint8_t>((s.m_zoom_reverse ? 1 : 0) | (m_tilt_reverse ? 0x10 : 0) |
                                    (m_pan_reverse ? 0x20 : 0));
        *p++ = 0x10;
        for (int i = 0; i < 8; ++i)
            *p++ = 0x00;
        break;
    }
    case 20:
        debug_print(4, "INQUIRY_CAM_Block_YNMInq\n");
        for (uint8_t b : {uint8_t{0x02}, uint8_t{0x00}, uint8_t(m_exposure_state == 1 ? 0x03 : 0x00), uint8_t{0x02},
                          focus, uint8_t{0x03}, uint8_t{0x03}, uint8_t{0x00}, uint8_t{0x00}, uint8_t{0x03}})
            *p++ = b;
        break;
    case 21:
        debug_print(4, "INQUIRY_WB_BalanceInq\n");
        *p++ = static_cast<uint8_t>(m_wb_state);
        break;
    case 22:
        debug_print(4, "INQUIRY_FOCUS_ModeInq\n");
        *p++ = focus;
        break;
    case 23:
        debug_print(4, "INQUIRY_EXPOSURE_ModeFullAutoInq\n");
        *p++ = 0x00;
        break;
    case 24:
        debug_print(4, "INQUIRY_CAM_Block0_Inq\n");
        put_nibbles(p, static_cast<uint32_t>(zoom_inquiry_value()), 4);
        for (int i = 0; i < 7; ++i)
            *p++ = 0x00;
        *p++ = focus;
        *p++ = 0x00;
        break;
    case 25:
        debug_print(4, "INQUIRY_CAM_Block1_Inq\n");
        for (int i = 0; i < 4; ++i)
            *p++ = 0x00;
        *p++ = static_cast<uint8_t>(m_wb_state);
        for (int i = 0; i < 8; ++i)
            *p++ = 0x00;
        break;
    default:
        total = 0;
        return;
    }
    *p++ = 0xFF;
    // The length counts from the start of the buffer, so it includes the 8 header bytes.
    total = static_cast<size_t>(p - buffer);
}

std::vector<uint8_t> ptz::answer_network_enquiry()
{
    // One byte is held back so the name stays terminated even when gethostname fills the rest.
    char host[101] = {};
    gethostname(host, sizeof host - 1);
    // The answer is framed by 02 and 03, with each text field ended by FF.
    std::vector<uint8_t> out{0x02};
    append(out, "MAC:" + mac_text(m_mac));
    append(out, "INFO:network");
    append(out, "MODEL:IPCARD");
    append(out, "SOFTVERSION:" + m_version);
    append(out, dotted("IPADR:", m_address));
    append(out, dotted("MASK:", m_mask));
    append(out, dotted("GATEWAY:", m_gateway));
    // Only the first 8 characters of the host name are sent.
    append(out, "NAME:" + std::string(host).substr(0, 8));
    append(out, "WRITE:on");
    out.push_back(0x03);
    return out;
}

std::vector<uint8_t> ptz::answer_nak()
{
    std::vector<uint8_t> out{0x02};
    append(out, "NAK:" + mac_text(m_mac));
    out.push_back(0x03);
    return out;
}

std::vector<uint8_t> ptz::answer_enquiry(const uint8_t* d, size_t n)
{
    if (n == 0)
        return {};
    static const char enquiry[] = "ENQ:network";
    // Byte 0 is skipped and bytes 1..11 must read ENQ:network. Any other non-empty datagram gets a
    // NAK with the MAC.
    const bool asks = n >= 12 && std::memcmp(d + 1, enquiry, 11) == 0;
    return asks ? answer_network_enquiry() : answer_nak();
}

bool ptz::send_prefixed_datagram(int socket, const sockaddr_in& destination, const uint8_t* bytes, size_t count)
{
    // At most 62 bytes of payload, so with the 01 22 prefix the datagram stays within 64 bytes.
    constexpr size_t most = 62;
    if (count > most || (count > 0 && !bytes))
        return false;
    uint8_t datagram[2 + most] = {0x01, 0x22};
    if (count > 0)
        std::memcpy(datagram + 2, bytes, count);
    const ssize_t sent = sendto(socket, datagram, count + 2, 0, reinterpret_cast<const sockaddr*>(&destination),
                                sizeof destination);
    // Success means the whole datagram was sent.
    return sent == static_cast<ssize_t>(count + 2);
}

void ptz::visca_loop()
{
    pthread_setname_np(pthread_self(), "viscaPTZ");
    // The sockets are declared outside the try so they stay open through the loop. If any of them
    // fails, the process ends.
    socket_fd enquiry, visca, reply, web;
    try {
        enquiry = socket_fd(open_broadcast_socket(enquiry_port, true));
        visca = socket_fd(open_broadcast_socket(visca_port, true));
        // Left unbound, this socket takes a port from the system on its first send. It carries
        // every VISCA reply.
        reply = socket_fd(open_broadcast_socket(0, false));
        web = socket_fd(open_loopback_socket(web_port));
    } catch (const std::exception& e) {
        // The controller cannot serve without its sockets: the process ends, as at start-up.
        std::fprintf(stderr, "%s\n", e.what());
        end_process(1);
    }

    const int enquiry_fd = enquiry.get(), visca_fd = visca.get(), reply_fd = reply.get(), web_fd = web.get();
    uint8_t buffer[buffer_size];
    // select waits at most 200 ms, so m_stop is seen within about that time.
    while (!m_stop) {
        fd_set ready;
        FD_ZERO(&ready);
        for (int fd : {enquiry_fd, visca_fd, web_fd})
            FD_SET(fd, &ready);
        // The camera block's multi-port line joins the set while that link is in use.
        const int line_fd = m_stepper ? m_stepper->multiport_descriptor() : -1;
        if (line_fd >= 0)
            FD_SET(line_fd, &ready);
        // Set afresh each pass, because select may change the timeout it is given.
        timeval timeout{0, 200000};
        const int highest = std::max({enquiry_fd, visca_fd, web_fd, line_fd});
        if (select(highest + 1, &ready, nullptr, nullptr, &timeout) <= 0)
            continue;

        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const auto receive = [&](int fd) {
            // Reset before each receive, because recvfrom shrinks it to the size of the address.
            from_size = sizeof from;
            const ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
            return got < 0 ? size_t{0} : static_cast<size_t>(got);
        };
        const auto sender = [](int fd, sockaddr_in to) {
            return [fd, to](const uint8_t* data, size_t size) {
                sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            };
        };

        if (line_fd >= 0 && FD_ISSET(line_fd, &ready))
            handle_multiport_line();
        if (FD_ISSET(visca_fd, &ready)) {
            const size_t n = receive(visca_fd);
            // Replies go to the sender's address but on port 52381, not its source port, and leave
            // from the reply socket.
            sockaddr_in to = from;
            to.sin_port = htons(visca_port);
            handle_visca_datagram(sender(reply_fd, to), buffer, n);
        }
        if (FD_ISSET(web_fd, &ready)) {
            const size_t n = receive(web_fd);
            handle_web_datagram(sender(web_fd, ipv4(INADDR_LOOPBACK, web_answer_port)), buffer, n);
        }
        if (FD_ISSET(enquiry_fd, &ready)) {
            const size_t n = receive(enquiry_fd);
            // The enquiry is answered by broadcast to the port it came from.
            const auto reply = answer_enquiry(buffer, n);
            if (!reply.empty())
                sender(enquiry_fd, ipv4(INADDR_BROADCAST, ntohs(from.sin_port)))(reply.data(), reply.size());
        }
    }
}

// What the multi-port device sends on its own: logged, and its key replies echoed.
void ptz::handle_multiport_line()
{
    uint8_t b[buffer_size] = {};
    const int n = m_stepper->multiport_read(b, sizeof b);  // logs the raw bytes
    if (n <= 0)
        return;
    if (n >= 5 && std::memcmp(b, "%000*", 5) == 0)
        std::puts("MultiPort:: Detect");
    // %7ab… is echoed as &7ab00*.
    if (n >= 4 && b[0] == '%' && b[1] == '7') {
        debug_print(4, "MultiPort:: Reply\n");
        const char frame[7] = {'&', '7', char(b[2]), char(b[3]), '0', '0', '*'};
        m_stepper->multiport_send_frame(frame);
    }
    // $7kv00* key messages are only logged.
    if (n >= 7 && b[0] == '$' && b[1] == '7' && std::memcmp(b + 4, "00*", 3) == 0) {
        const char key = char(b[2]), v = char(b[3]);
        if (key == '1' && (v == '0' || v == '1'))
            debug_print(4, v == '0' ? "MultiPort:: Start/Stop Recording\n" : "MultiPort:: Finish Start/Stop Recording\n");
        else if ((key == '4' || key == '5') && v >= '1' && v <= '8')
            debug_print(4, key == '4' ? "MultiPort:: Zoom Tele %d\n" : "MultiPort:: Zoom Wide %d\n", v - '0');
        else if (key == '5' && v > '8')
            debug_print(4, "MultiPort:: Zoom Stop\n");
    }
    std::fflush(stdout);
}
