/*
 * Builds and reads VISCA over IP packets: an 8-byte big-endian header followed by address byte,
 * body and 0xFF terminator. The header accessors check the packet's real size before touching
 * bytes. FrameViscaPacket writes every field, and SamePacket, ClassifyInquiry and ClassifyAnswer
 * compare or recognise received packets without reading past their end. The hex helpers format
 * bytes for logs, and SplitSerialMessages cuts a serial byte stream into messages at each
 * terminator. No state is kept between calls.
 */
#include "ViscaPacket.h"

#include <algorithm>

namespace {

// High byte first: bytes 01 10 read as 0x0110.
std::uint16_t ReadBE16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

std::uint32_t ReadBE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void WriteBE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}

void WriteBE32(std::uint8_t* p, std::uint32_t v) {
  // i = 0 takes bits 31..24, so 0x00000102 is written as 00 00 01 02.
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
}

}  // namespace

std::uint16_t TViscaIPHeader::GetPayloadType(const TIdBytes& Packet) {
  return Packet.size() >= 2 ? ReadBE16(Packet.data()) : 0;
}

std::uint16_t TViscaIPHeader::GetPayloadLength(const TIdBytes& Packet) {
  return Packet.size() >= 4 ? ReadBE16(Packet.data() + 2) : 0;
}

void TViscaIPHeader::SetPayloadLength(TIdBytes& Packet, std::uint16_t Value) {
  if (Packet.size() >= 4) WriteBE16(Packet.data() + 2, Value);
}

std::uint32_t TViscaIPHeader::GetSequenceNumber(const TIdBytes& Packet) {
  // Size (8) covers bytes 4..7, where the sequence number sits.
  return Packet.size() >= Size ? ReadBE32(Packet.data() + 4) : 0;
}

void TViscaIPHeader::SetSequenceNumber(TIdBytes& Packet, std::uint32_t Value) {
  if (Packet.size() >= Size) WriteBE32(Packet.data() + 4, Value);
}

TIdBytes FrameViscaPacket(std::uint16_t PayloadType, std::uint32_t SequenceNumber,
                          std::uint8_t AddressByte, const std::uint8_t* Body, std::size_t BodyLength) {
  // The length field counts the address byte and terminator as well, so the body may have at most
  // 0xFFFD bytes; a null Body is only accepted with length 0.
  if (BodyLength > 0xFFFF - 2 || (BodyLength > 0 && Body == nullptr)) return {};
  // Example: a 3-byte body gives 8 + 3 + 2 = 13 bytes, a length field of 5, the address at byte 8,
  // the body at 9..11 and 0xFF at 12.
  TIdBytes packet(TViscaIPHeader::Size + BodyLength + 2);
  WriteBE16(packet.data(), PayloadType);
  WriteBE16(packet.data() + 2, std::uint16_t(BodyLength + 2));
  WriteBE32(packet.data() + 4, SequenceNumber);
  packet[8] = AddressByte;
  std::copy_n(Body, BodyLength, packet.begin() + 9);
  packet.back() = ViscaTerminator;
  return packet;
}

TIdBytes FrameViscaPacket(std::uint16_t PayloadType, std::uint32_t SequenceNumber,
                          std::uint8_t AddressByte, const TIdBytes& Body) {
  return FrameViscaPacket(PayloadType, SequenceNumber, AddressByte, Body.data(), Body.size());
}

std::uint8_t ViscaAddressFor(int ComPortNumber, std::uint8_t ComPortDevIndex) {
  // Only the low four bits of the index are kept: port 2 with index 1 gives 0x81, and index 0x13
  // gives 0x83; a negative port number gives ViscaAddressByte.
  if (ComPortNumber >= 0) return std::uint8_t(0x80 | (ComPortDevIndex & 0x0F));
  return ViscaAddressByte;
}

bool SamePacket(const TIdBytes& A, const TIdBytes& B) {
  if (A.size() != B.size()) return false;
  // Without a whole header there is nothing to skip: the arrays must match outright.
  if (A.size() < TViscaIPHeader::Size) return A == B;
  // Payload type bytes 0 and 1 must match; bytes 4..7, the sequence number, are never compared.
  if (A[0] != B[0] || A[1] != B[1]) return false;
  const std::uint16_t length = TViscaIPHeader::GetPayloadLength(A);
  if (length != TViscaIPHeader::GetPayloadLength(B)) return false;
  // The sizes are equal, so the comparison is capped by both the claimed length and the real size.
  // Example: 13-byte packets claiming 5 compare bytes 8..12, and a claim of 100 still compares
  // only those 5 bytes.
  const std::size_t count = std::min<std::size_t>(length, A.size() - TViscaIPHeader::Size);
  return std::equal(A.begin() + TViscaIPHeader::Size, A.begin() + TViscaIPHeader::Size + count,
                    B.begin() + TViscaIPHeader::Size);
}

TViscaCommandType ClassifyInquiry(const TIdBytes& Packet) {
  const std::uint16_t length = TViscaIPHeader::GetPayloadLength(Packet);
  // The length includes address byte and terminator, so anything below 2 cannot hold a body.
  if (length < 2) return ctUnknown;
  const std::size_t bodyLength = length - 2u;
  // The body the header claims must really be there.
  if (Packet.size() < TViscaIPHeader::Size + 1 + bodyLength) return ctUnknown;
  struct Known {
    std::uint8_t bytes[3];
    TViscaCommandType type;
  };
  static constexpr Known known[] = {{{0x09, 0x00, 0x02}, ctCAMVersionInq},
                                    {{0x09, 0x06, 0x12}, ctPanTiltPosInq},
                                    {{0x09, 0x04, 0x47}, ctZoomPosInq}};
  // All known inquiries have 3-byte bodies, so every other length is unknown.
  if (bodyLength != 3) return ctUnknown;
  const std::uint8_t* body = Packet.data() + TViscaIPHeader::Size + 1;
  for (const Known& k : known)
    if (std::equal(k.bytes, k.bytes + 3, body)) return k.type;
  return ctUnknown;
}

TViscaAnswerKind ClassifyAnswer(const std::uint8_t* Data, std::size_t Size, TIdBytes* Detail) {
  if (Detail) Detail->clear();
  // Detail was cleared first, so an ignored packet never leaves stale bytes there.
  if (Data == nullptr || Size < TViscaIPHeader::Size) return akIgnored;
  if (ReadBE16(Data) != ViscaPayloadReply) return akNotReply;
  // A reply header with no room for the two reply bytes at 8 and 9 is classed as other.
  if (Size < TViscaIPHeader::Size + 2) return akOther;
  const std::uint8_t first = Data[8], second = Data[9];
  if (first != 0x90) return akOther;
  TViscaAnswerKind kind;
  switch (second) {
    case 0x50: kind = akData; break;
    case 0x51: kind = akCompletion1; break;
    case 0x60: kind = akError; break;
    default: return akOther;
  }
  // Detail: bytes 10 .. size - 2 (the last byte is the terminator).
  if (Detail && Size > 11) Detail->assign(Data + 10, Data + Size - 1);
  return kind;
}

TViscaAnswerKind ClassifyAnswer(const TIdBytes& Packet, TIdBytes* Detail) {
  return ClassifyAnswer(Packet.data(), Packet.size(), Detail);
}

std::string HexBytes(const std::uint8_t* Data, std::size_t Size, const char* Before, const char* After) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  // Three characters per byte is exact for BytesToHex; longer Before or After strings simply grow
  // the string.
  text.reserve(Size * 3);
  for (std::size_t i = 0; i < Size; ++i) {
    text += Before;
    // High nibble first: 0x5A becomes "5A".
    text += digits[Data[i] >> 4];
    text += digits[Data[i] & 0x0F];
    text += After;
  }
  return text;
}

std::string BytesToHex(const std::uint8_t* Data, std::size_t Size) { return HexBytes(Data, Size, "", " "); }

std::string BytesToHex(const TIdBytes& Bytes) { return BytesToHex(Bytes.data(), Bytes.size()); }

void SplitSerialMessages(TIdBytes& Pending, std::vector<TIdBytes>& Messages) {
  // start marks the first byte not yet part of a complete message.
  auto start = Pending.begin();
  for (auto it = Pending.begin(); it != Pending.end(); ++it) {
    if (*it == ViscaTerminator) {
      Messages.emplace_back(start, it + 1);
      start = it + 1;
    }
  }
  // Example: 81 01 FF 90 yields the message 81 01 FF and leaves 90 pending; with no 0xFF, nothing
  // is appended and Pending is unchanged.
  Pending.erase(Pending.begin(), start);
}
