/*
 * Checks the packet helpers on fixed byte sequences without sockets. The areas covered are framing
 * with the 8-byte header, the header's big-endian fields, the address byte, comparing packets
 * while ignoring the sequence number, classifying inquiries and answers, and cutting a serial
 * stream at 0xFF terminators. Several cases use a lying length field or packets shorter than a
 * header to check that reads stay inside the given bytes.
 */
#include "../ViscaPacket.h"

#include <gtest/gtest.h>

namespace {

TEST(ViscaFraming, InquiryFromFreshClient) {
  const TIdBytes body{0x09, 0x04, 0x47};
  const TIdBytes packet = FrameViscaPacket(ViscaPayloadInquiry, 0, ViscaAddressByte, body);
  // Type 01 10, length 5 (address, three body bytes and the terminator), sequence 0, then 81, the
  // body and FF.
  const TIdBytes expected{0x01, 0x10, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x81, 0x09, 0x04, 0x47, 0xFF};
  EXPECT_EQ(packet, expected);
  EXPECT_EQ(BytesToHex(packet), "01 10 00 05 00 00 00 00 81 09 04 47 FF ");
}

TEST(ViscaFraming, HeaderFieldsAreBigEndian) {
  TIdBytes packet = FrameViscaPacket(ViscaPayloadCommand, 0xA1B2C3D4u, 0x81, TIdBytes{0x01, 0x04, 0x07, 0x02});
  // 8 header bytes plus the address, 4 body bytes and the terminator make 14, of which the length
  // field counts 6.
  ASSERT_EQ(packet.size(), 4u + 10u);
  EXPECT_EQ(TViscaIPHeader::GetPayloadType(packet), 0x0100);
  EXPECT_EQ(TViscaIPHeader::GetPayloadLength(packet), 6);
  EXPECT_EQ(TViscaIPHeader::GetSequenceNumber(packet), 0xA1B2C3D4u);
  TViscaIPHeader::SetSequenceNumber(packet, 0xFFFFFFFFu);
  TViscaIPHeader::SetPayloadLength(packet, 0x1234);
  EXPECT_EQ(packet[2], 0x12);
  EXPECT_EQ(packet[3], 0x34);
  EXPECT_EQ(TViscaIPHeader::GetSequenceNumber(packet), 0xFFFFFFFFu);
}

TEST(ViscaFraming, ShortPacketsReadZeroAndStayUntouched) {
  TIdBytes tiny{0x01, 0x11, 0x00};
  // Below 8 bytes the header fields read 0 and the setters leave the bytes unchanged.
  EXPECT_EQ(TViscaIPHeader::GetPayloadLength(tiny), 0);
  EXPECT_EQ(TViscaIPHeader::GetSequenceNumber(tiny), 0u);
  TViscaIPHeader::SetPayloadLength(tiny, 7);
  TViscaIPHeader::SetSequenceNumber(tiny, 7);
  EXPECT_EQ(tiny, (TIdBytes{0x01, 0x11, 0x00}));
}

TEST(ViscaFraming, OversizedBodyIsRefused) {
  // 0xFFFF body bytes plus the address and the terminator exceed the 16-bit length field, so
  // framing returns an empty packet.
  const TIdBytes body(0xFFFF, 0x01);
  EXPECT_TRUE(FrameViscaPacket(ViscaPayloadCommand, 0, 0x81, body).empty());
}

TEST(ViscaFraming, AddressByteFollowsComPort) {
  struct Case {
    int comPort;
    std::uint8_t devIndex;
    std::uint8_t expected;
  };
  // COM port -1 gives 0x81 whatever the device. Otherwise the device index's low four bits go into
  // 0x80, so 3 gives 0x83 and 0x1A gives 0x8A.
  const Case cases[] = {{-1, 5, 0x81}, {0, 1, 0x81}, {0, 3, 0x83}, {4, 7, 0x87}, {2, 0x1A, 0x8A}};
  for (const Case& c : cases)
    EXPECT_EQ(ViscaAddressFor(c.comPort, c.devIndex), c.expected) << c.comPort << "/" << int(c.devIndex);
}

TEST(ViscaSamePacket, IgnoresSequenceNumberOnly) {
  const TIdBytes a = FrameViscaPacket(ViscaPayloadCommand, 1, 0x81, TIdBytes{0x01, 0x06, 0x01, 0x05});
  const TIdBytes b = FrameViscaPacket(ViscaPayloadCommand, 99, 0x81, TIdBytes{0x01, 0x06, 0x01, 0x05});
  EXPECT_TRUE(SamePacket(a, b));

  // Byte 1 lies in the payload type; byte 10 is the second body byte, after the header and the
  // address.
  TIdBytes otherType = b;
  otherType[1] = 0x10;
  TIdBytes otherBody = b;
  otherBody[10] = 0x07;
  TIdBytes longer = b;
  longer.push_back(0);
  EXPECT_FALSE(SamePacket(a, otherType));
  EXPECT_FALSE(SamePacket(a, otherBody));
  EXPECT_FALSE(SamePacket(a, longer));
}

TEST(ViscaSamePacket, ClaimedLengthBeyondDataIsBoundedByRealSize) {
  // Both claim 0xFFFF bytes of payload but carry 3: only the real bytes are compared.
  TIdBytes a{0x01, 0x00, 0xFF, 0xFF, 0, 0, 0, 1, 0x81, 0x01, 0xFF};
  TIdBytes b{0x01, 0x00, 0xFF, 0xFF, 0, 0, 0, 2, 0x81, 0x01, 0xFF};
  EXPECT_TRUE(SamePacket(a, b));
  b[9] = 0x02;
  EXPECT_FALSE(SamePacket(a, b));
  // Sequences shorter than a header are compared whole.
  EXPECT_TRUE(SamePacket(TIdBytes{1, 2, 3}, TIdBytes{1, 2, 3}));
  EXPECT_FALSE(SamePacket(TIdBytes{1, 2, 3}, TIdBytes{1, 2, 4}));
}

TEST(ViscaClassifyInquiry, KnownBodiesAndOthers) {
  struct Case {
    TIdBytes body;
    TViscaCommandType expected;
  };
  // Only an exact body match is recognised: a different last byte, one byte fewer or one byte more
  // all give ctUnknown.
  const Case cases[] = {
      {{0x09, 0x00, 0x02}, ctCAMVersionInq}, {{0x09, 0x06, 0x12}, ctPanTiltPosInq},
      {{0x09, 0x04, 0x47}, ctZoomPosInq},    {{0x09, 0x04, 0x48}, ctUnknown},
      {{0x09, 0x04}, ctUnknown},             {{0x09, 0x04, 0x47, 0x00}, ctUnknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyInquiry(FrameViscaPacket(ViscaPayloadInquiry, 3, 0x81, c.body)), c.expected)
        << BytesToHex(c.body);
}

TEST(ViscaClassifyInquiry, LyingLengthFieldReadsNothingBeyondThePacket) {
  TIdBytes packet = FrameViscaPacket(ViscaPayloadInquiry, 0, 0x81, TIdBytes{0x09, 0x04, 0x47});
  // A claimed length of 40 runs past the 13 real bytes, and the result is ctUnknown.
  TViscaIPHeader::SetPayloadLength(packet, 40);
  EXPECT_EQ(ClassifyInquiry(packet), ctUnknown);
  packet.resize(10);  // header, address byte and one body byte, claiming more
  TViscaIPHeader::SetPayloadLength(packet, 5);
  EXPECT_EQ(ClassifyInquiry(packet), ctUnknown);
  EXPECT_EQ(ClassifyInquiry(TIdBytes{0x01, 0x10}), ctUnknown);
  EXPECT_EQ(ClassifyInquiry(TIdBytes{}), ctUnknown);
}

TEST(ViscaClassifyAnswer, Kinds) {
  struct Case {
    TIdBytes packet;
    TViscaAnswerKind kind;
    TIdBytes detail;
  };
  // Under 8 bytes gives akIgnored and type 01 00 gives akNotReply. After address 0x90, 41 gives
  // akOther, 51 akCompletion1, 50 akData with the bytes up to FF as detail, and 60 akError with
  // its code. A bare header and address 0xA0 both give akOther.
  const Case cases[] = {
      {{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 1}, akOther, {}},
      {{0x01, 0x11, 0x00}, akIgnored, {}},
      {{0x01, 0x00, 0x00, 0x03, 0, 0, 0, 1, 0x90, 0x41, 0xFF}, akNotReply, {}},
      {{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 1, 0x90, 0x41, 0xFF}, akOther, {}},
      {{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 1, 0x90, 0x51, 0xFF}, akCompletion1, {}},
      {{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 1, 0x90, 0x50, 0xFF}, akData, {}},
      {{0x01, 0x11, 0x00, 0x07, 0, 0, 0, 1, 0x90, 0x50, 0x00, 0x01, 0x02, 0x03, 0xFF}, akData, {0, 1, 2, 3}},
      {{0x01, 0x11, 0x00, 0x04, 0, 0, 0, 1, 0x90, 0x60, 0x02, 0xFF}, akError, {0x02}},
      {{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 1, 0xA0, 0x50, 0xFF}, akOther, {}},
  };
  for (const Case& c : cases) {
    // Pre-filled with 0xEE, so each case checks that detail is replaced, left empty where no
    // detail applies.
    TIdBytes detail{0xEE};
    EXPECT_EQ(ClassifyAnswer(c.packet, &detail), c.kind) << BytesToHex(c.packet);
    EXPECT_EQ(detail, c.detail) << BytesToHex(c.packet);
  }
}

TEST(ViscaSerial, CutsStreamAtTerminators) {
  TIdBytes pending{0x90, 0x41, 0xFF, 0x90, 0x51, 0xFF, 0x90, 0x50};
  std::vector<TIdBytes> messages;
  // Complete messages are appended and removed from pending, and the unterminated 90 50 stays.
  SplitSerialMessages(pending, messages);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (TIdBytes{0x90, 0x41, 0xFF}));
  EXPECT_EQ(messages[1], (TIdBytes{0x90, 0x51, 0xFF}));
  EXPECT_EQ(pending, (TIdBytes{0x90, 0x50}));
  pending.push_back(0xFF);
  // messages is appended to, not cleared: the completed 90 50 FF makes three and empties pending.
  SplitSerialMessages(pending, messages);
  EXPECT_EQ(messages.size(), 3u);
  EXPECT_TRUE(pending.empty());
}

}  // namespace
