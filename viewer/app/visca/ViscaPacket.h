// VISCA over IP framing shared by the VISCA client and the relay window.
//
// A framed packet is an 8-byte big-endian header (payload type, payload length, sequence number)
// followed by one VISCA message: address byte, body, 0xFF. Every routine here reads received
// packets only within their real size; the length a packet claims is never trusted for bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using TIdBytes = std::vector<std::uint8_t>;

// Address byte of VISCA device 1, as the viewer sends it.
constexpr std::uint8_t ViscaAddressByte = 0x81;
constexpr std::uint8_t ViscaTerminator = 0xFF;

// Payload types of the VISCA over IP header.
constexpr std::uint16_t ViscaPayloadCommand = 0x0100;
constexpr std::uint16_t ViscaPayloadInquiry = 0x0110;
constexpr std::uint16_t ViscaPayloadReply = 0x0111;
constexpr std::uint16_t ViscaPayloadControl = 0x0200;
constexpr std::uint16_t ViscaPayloadControlReply = 0x0201;

enum TViscaCommandType { ctUnknown, ctCAMVersionInq, ctPanTiltPosInq, ctZoomPosInq };

// What an answer packet means to the viewer (bytes 8 and 9 of a reply).
enum TViscaAnswerKind {
  akIgnored,      // shorter than a header: not looked at
  akNotReply,     // 8 bytes or more but not of type 0x0111: a packet error
  akData,         // 90 50: data or completion on socket 0
  akCompletion1,  // 90 51: completion on socket 1
  akError,        // 90 60: error, detail from byte 10
  akOther         // any other reply, e.g. the acknowledgement 90 41
};

struct TViscaIPHeader {
  static constexpr std::size_t Size = 8;

  std::uint16_t PayloadType = 0;
  std::uint16_t PayloadLength = 0;
  std::uint32_t SequenceNumber = 0;

  // Field accessors on a packet; a packet too short for the field reads 0 and is left unchanged.
  static std::uint16_t GetPayloadType(const TIdBytes& Packet);
  static std::uint16_t GetPayloadLength(const TIdBytes& Packet);
  static void SetPayloadLength(TIdBytes& Packet, std::uint16_t Value);
  static std::uint32_t GetSequenceNumber(const TIdBytes& Packet);
  static void SetSequenceNumber(TIdBytes& Packet, std::uint32_t Value);
};

// Frames a VISCA body (category byte onward, without address byte and terminator) as one packet
// of Size + 2 + body bytes. A body too long for the 16-bit length field gives an empty packet.
TIdBytes FrameViscaPacket(std::uint16_t PayloadType, std::uint32_t SequenceNumber,
                          std::uint8_t AddressByte, const std::uint8_t* Body, std::size_t BodyLength);
TIdBytes FrameViscaPacket(std::uint16_t PayloadType, std::uint32_t SequenceNumber,
                          std::uint8_t AddressByte, const TIdBytes& Body);

// Address byte of a client: 0x80 | device index when it has a COM port number (0 or more),
// ViscaAddressByte otherwise.
std::uint8_t ViscaAddressFor(int ComPortNumber, std::uint8_t ComPortDevIndex);

// Same packet apart from the sequence number.
bool SamePacket(const TIdBytes& A, const TIdBytes& B);

// Which of the viewer's three inquiries a framed packet carries.
TViscaCommandType ClassifyInquiry(const TIdBytes& Packet);

// Kind of a received answer; Detail receives the data bytes (from byte 10 up to the terminator).
TViscaAnswerKind ClassifyAnswer(const std::uint8_t* Data, std::size_t Size, TIdBytes* Detail = nullptr);
TViscaAnswerKind ClassifyAnswer(const TIdBytes& Packet, TIdBytes* Detail = nullptr);

// Log form of bytes: two upper-case hexadecimal digits and one blank per byte.
std::string BytesToHex(const std::uint8_t* Data, std::size_t Size);
std::string BytesToHex(const TIdBytes& Bytes);
// Each byte as two upper-case hexadecimal digits between Before and After.
std::string HexBytes(const std::uint8_t* Data, std::size_t Size, const char* Before, const char* After);
inline std::string HexBytes(const TIdBytes& Bytes, const char* Before, const char* After) {
  return HexBytes(Bytes.data(), Bytes.size(), Before, After);
}

// Cuts a serial byte stream at every 0xFF. Complete messages (terminator included) are appended to
// Messages; the unfinished tail stays in Pending.
void SplitSerialMessages(TIdBytes& Pending, std::vector<TIdBytes>& Messages);
