/*
 * Speaks the STS servo packet protocol over a serial line. A packet carries a header, id, length,
 * code, parameters and an inverted-sum checksum. Stale input is discarded before each request, and
 * an answer is gathered until it reaches its full length or a deadline passes. exchange pairs one
 * request with its checked answer, and the register helpers build on it and on the servo's
 * sign-and-magnitude numbers. open must succeed before any request, and feedback fills the status
 * block that cached() indexes.
 */
#include "camhead/sts_servo.h"

#include <algorithm>
#include <chrono>

namespace camhead {
namespace sts {

// The sum runs over id, length, code and parameters, is inverted, and keeps its low byte. For ping
// id 1: NOT(01 + 02 + 01) = 0xFB.
uint8_t checksum(const uint8_t* from_id, size_t count)
{
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += from_id[i];
    return static_cast<uint8_t>(~sum);
}

// Length counts the parameters plus the code and the checksum, so a packet without parameters is 6
// bytes, e.g. FF FF 01 02 01 FB.
std::vector<uint8_t> packet(uint8_t id, uint8_t code, const std::vector<uint8_t>& parameters)
{
    std::vector<uint8_t> p(parameters.size() + 6);
    p[0] = p[1] = 0xFF;
    p[2] = id;
    p[3] = static_cast<uint8_t>(parameters.size() + 2);
    p[4] = code;
    std::copy(parameters.begin(), parameters.end(), p.begin() + 5);
    // The checksum covers id through the last parameter: the size less the two header bytes and
    // the checksum byte itself.
    p.back() = checksum(p.data() + 2, p.size() - 3);
    return p;
}

// Sign and magnitude, not two's complement: only the bits below sign_bit carry the magnitude, so a
// larger value loses its high bits. -10 with bit 15 becomes 0x800A.
uint16_t encode_signed(int value, int sign_bit)
{
    const uint16_t sign = static_cast<uint16_t>(1u << sign_bit);
    if (value >= 0)
        return static_cast<uint16_t>(value & (sign - 1));
    return static_cast<uint16_t>(sign | ((-value) & (sign - 1)));
}

// 0x800A with bit 15 gives -10; 0x0805 with bit 11 gives -5.
int decode_signed(uint16_t raw, int sign_bit)
{
    const uint16_t sign = static_cast<uint16_t>(1u << sign_bit);
    const int magnitude = raw & (sign - 1);
    return (raw & sign) ? -magnitude : magnitude;
}

} // namespace sts

// Any earlier line is closed first, so a failed open leaves the object closed.
bool sts_servo::open(const std::string& path, unsigned baud)
{
    close();
    auto line = open_serial(path);
    if (!line || !line->configure(baud))
        return false;
    m_line = std::move(line);
    return true;
}

void sts_servo::close()
{
    m_line.reset();
}

bool sts_servo::send(uint8_t id, uint8_t instruction, const std::vector<uint8_t>& parameters)
{
    if (!m_line)
        return false;
    // An answer that came too late for an earlier request is stale; that request itself may not
    // have reached the servo yet and must still go out.
    m_line->discard_input();
    const auto request = sts::packet(id, instruction, parameters);
    // True only when the whole packet goes out in one write.
    return m_line->write(request.data(), request.size()) == static_cast<ssize_t>(request.size());
}

// `expected` counts the answer's parameters. A negative timeout_ms falls back to m_timeout_ms.
bool sts_servo::receive(size_t expected, std::vector<uint8_t>& packet, int timeout_ms)
{
    // FF FF id length error parameters checksum; bytes before the header are skipped.
    const size_t total = expected + 6;
    packet.clear();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? m_timeout_ms : timeout_ms);
    while (packet.size() < total) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Each wait is bounded by what is left of the deadline, so bytes arriving in small pieces
        // cannot stretch the total time.
        if (left.count() <= 0 || m_line->wait_readable(static_cast<int>(left.count())) <= 0)
            return false;
        uint8_t chunk[64];
        // Reading no more than is still missing leaves the bytes of any later packet on the line.
        const ssize_t n = m_line->read(chunk, std::min(sizeof chunk, total - packet.size()));
        if (n < 0)
            return false;
        packet.insert(packet.end(), chunk, chunk + n);
        // Bytes before an FF are dropped. An FF followed by something other than FF is dropped one
        // at a time until FF FF leads, so "00 17 FF FF 01 ..." loses its first two bytes.
        while (!packet.empty() && packet[0] != 0xFF)
            packet.erase(packet.begin());
        if (packet.size() >= 2 && packet[1] != 0xFF)
            packet.erase(packet.begin());
    }
    // The length byte must equal expected + 2, and the last byte must equal the checksum from id
    // onward.
    return packet[3] == expected + 2 && packet[total - 1] == sts::checksum(packet.data() + 2, total - 3);
}

bool sts_servo::exchange(uint8_t id, uint8_t instruction, const std::vector<uint8_t>& parameters,
                         std::vector<uint8_t>& answer, size_t expected)
{
    std::vector<uint8_t> packet;
    // An answer from any other id is refused.
    if (!send(id, instruction, parameters) || !receive(expected, packet) || packet[2] != id)
        return false;
    // The parameters follow the error byte at index 4.
    answer.assign(packet.begin() + 5, packet.begin() + 5 + static_cast<std::ptrdiff_t>(expected));
    return true;
}

int sts_servo::ping(uint8_t id)
{
    std::vector<uint8_t> packet;
    constexpr int detect_patience_ms = 1000;
    // Waits at least one second whatever time-out is set. The id returned is the one in the
    // answer, which is not compared with the id that was asked.
    if (!send(id, sts::ping, {}) || !receive(0, packet, std::max(m_timeout_ms, detect_patience_ms)))
        return -1;
    return packet[2];
}

int sts_servo::write_byte(uint8_t id, uint8_t address, uint8_t value)
{
    std::vector<uint8_t> answer;
    // A write is answered without parameters, so expected is 0.
    return exchange(id, sts::write, {address, value}, answer, 0) ? 0 : -1;
}

int sts_servo::write_word(uint8_t id, uint8_t address, uint16_t value)
{
    std::vector<uint8_t> answer;
    // Words go low byte first, so 4095 is sent as FF 0F.
    return exchange(id, sts::write, {address, uint8_t(value & 0xFF), uint8_t(value >> 8)}, answer, 0) ? 0 : -1;
}

int sts_servo::read_byte(uint8_t id, uint8_t address)
{
    std::vector<uint8_t> answer;
    // A read takes the start address and a byte count.
    return exchange(id, sts::read, {address, 1}, answer, 1) ? answer[0] : -1;
}

int sts_servo::read_word(uint8_t id, uint8_t address)
{
    std::vector<uint8_t> answer;
    // Low byte first: 00 08 gives 0x0800 = 2048.
    return exchange(id, sts::read, {address, 2}, answer, 2) ? answer[0] | answer[1] << 8 : -1;
}

int sts_servo::set_angle_limits(uint8_t id, uint16_t min, uint16_t max)
{
    // Limits beyond the scale return -1 before anything is sent. A failed first write skips the
    // second.
    if (min > 4094 || max > 4095)
        return -1;
    if (write_word(id, sts::min_angle_limit, min) < 0)
        return -1;
    return write_word(id, sts::max_angle_limit, max);
}

// Keeps bit 0 of the torque switch byte and writes it back with 0x80 set: 0x01 read back becomes
// 0x81 written.
int sts_servo::set_middle(uint8_t id)
{
    const int current = read_byte(id, sts::torque_switch);
    if (current < 0)
        return -1;
    return write_byte(id, sts::torque_switch, static_cast<uint8_t>((current & 1) | 0x80));
}

int sts_servo::write_position(uint8_t id, int position, uint16_t speed, uint8_t acceleration)
{
    // Acceleration, goal position, goal time (unused, 0) and running speed in one write from 41.
    const uint16_t p = sts::encode_signed(position, 15);
    std::vector<uint8_t> answer;
    return exchange(id, sts::write,
                    {sts::acceleration, acceleration, uint8_t(p & 0xFF), uint8_t(p >> 8), 0, 0, uint8_t(speed & 0xFF),
                     uint8_t(speed >> 8)},
                    answer, 0)
               ? 0
               : -1;
}

int sts_servo::feedback(uint8_t id)
{
    std::vector<uint8_t> answer;
    // All of the status block comes in one exchange. When it fails, m_status keeps its earlier
    // contents.
    if (!exchange(id, sts::read, {sts::status_first, sts::status_size}, answer, sts::status_size))
        return -1;
    std::copy(answer.begin(), answer.end(), m_status);
    return 0;
}

uint16_t sts_servo::cached(uint8_t address) const
{
    // A little-endian word indexed from status_first. The caller must pass an address whose two
    // bytes both lie inside the cached block.
    const size_t i = address - sts::status_first;
    return static_cast<uint16_t>(m_status[i] | m_status[i + 1] << 8);
}

int sts_servo::read_position(uint8_t id)
{
    const int raw = read_word(id, sts::present_position);
    // The sign is in bit 15, so the raw word 0x800A reads as -10.
    return raw < 0 ? -1 : sts::decode_signed(static_cast<uint16_t>(raw), 15);
}

int sts_servo::read_offset(uint8_t id)
{
    // The position correction keeps its sign in bit 11.
    const int raw = read_word(id, sts::position_offset);
    // -1 when the read fails.
    return raw < 0 ? -1 : sts::decode_signed(static_cast<uint16_t>(raw), 11);
}

} // namespace camhead
