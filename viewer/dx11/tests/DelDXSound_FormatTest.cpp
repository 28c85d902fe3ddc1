// The sound player's byte formats: the WAVE header reader, channel gains, silent images and the
// sound-list header and entries.
#include "DelDXSound_Format.h"

#include "WaveTestImages.h"

#include <gtest/gtest.h>

namespace {

// Returns the image less its last Drop bytes; Drop must be at most Bytes.size(), since the
// unsigned subtraction would otherwise wrap.
std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> Bytes, std::size_t Drop) {
  Bytes.resize(Bytes.size() - Drop);
  return Bytes;
}

// Every accepted case must yield the same 40 samples of 8000 Hz mono 16-bit sound, so only the
// expected DataPos tells the layouts apart.
TEST(ReadWaveHeader, AcceptsTheLayoutsItKnowsAndRefusesTheRest) {
  TestWave plain;
  plain.samples = Ramp(40);
  TestWave junk = plain;
  junk.firstChunk = "JUNK";
  TestWave list = plain;
  list.firstChunk = "LIST";
  TestWave lying = plain;
  lying.dataSizeDelta = 1;
  TestWave huge = plain;
  huge.dataSizeDelta = 0x7FFFFF00;
  TestWave shortFmtFollows = plain;
  shortFmtFollows.tag = 3;  // IEEE float
  TestWave extensible = plain;
  extensible.tag = 0xFFFE;
  extensible.extensionSize = 22;
  TestWave extensibleFloat = extensible;
  extensibleFloat.subFormat = 3;
  std::vector<std::uint8_t> notRiff = MakeWave(plain);
  // Offset 0 holds the "R" of the RIFF tag.
  notRiff[0] = 'X';
  std::vector<std::uint8_t> notWave = MakeWave(plain);
  // Offset 8 holds the "W" of the WAVE tag, after the 4-byte tag and the 4-byte RIFF size.
  notWave[8] = 'X';
  std::vector<std::uint8_t> noData = MakeWave(plain);
  // In the plain layout, 12 bytes of RIFF header, the 8-byte fmt chunk header and its 16-byte body
  // put the data tag at 12 + 8 + 16 = 36.
  noData[36] = 'x';  // "data" becomes "xata"

  const struct {
    const char* name;
    std::vector<std::uint8_t> image;
    bool ok;
    std::int64_t dataPos;
  } cases[] = {
      {"plain PCM", MakeWave(plain), true, 44},
      {"JUNK chunk before fmt", MakeWave(junk), true, 44 + 8 + 28},
      {"extensible", MakeWave(extensible), true, 44 + 24},
      {"first chunk neither fmt nor JUNK", MakeWave(list), false, 0},
      {"data size one byte beyond the stream", MakeWave(lying), false, 0},
      {"data size far beyond the stream", MakeWave(huge), false, 0},
      {"format neither PCM nor extensible", MakeWave(shortFmtFollows), false, 0},
      {"extensible with float samples", MakeWave(extensibleFloat), false, 0},
      {"no RIFF", notRiff, false, 0},
      {"no WAVE", notWave, false, 0},
      {"no data chunk", noData, false, 0},
      {"ends inside the format", Truncated(MakeWave(plain), 54), false, 0},
      {"ends inside the samples", Truncated(MakeWave(plain), 1), false, 0},
      {"empty", {}, false, 0},
  };
  // The expected DataPos values come from the layouts: plain is 12 + 24 + 8 = 44. A JUNK chunk
  // adds its 8-byte header and 28-byte body. An extensible fmt body grows from 16 to 40 bytes
  // (cbSize plus 22 extension bytes), adding 24. Cutting 54 bytes from the 84-byte plain image
  // leaves 30 bytes, which ends inside the fmt body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s(c.image);
    TWaveHeader h{};
    ASSERT_EQ(ReadWaveHeader(s, 0, h), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.Base, 0);
    EXPECT_EQ(h.DataPos, c.dataPos);
    EXPECT_EQ(h.DataSize, 40u);
    // On success the stream is left at the first sample, so the caller can read the data straight
    // away.
    EXPECT_EQ(s.Position(), c.dataPos);
    EXPECT_EQ(h.Format.nChannels, 1);
    EXPECT_EQ(h.Format.nSamplesPerSec, 8000u);
    EXPECT_EQ(h.Format.wBitsPerSample, 16);
  }
}

// Ten filler bytes precede the image, so DataPos 54 is 10 + 44, a position in the whole stream.
// Base -1 means the current position. Base 0 then fails because the filler is not a RIFF tag.
TEST(ReadWaveHeader, StartsAtTheGivenPositionOrTheCurrentOne) {
  std::vector<std::uint8_t> bytes(10, 0xEE);
  const std::vector<std::uint8_t> image = MakeWave(TestWave{});
  bytes.insert(bytes.end(), image.begin(), image.end());
  TMemoryStream s(bytes);
  TWaveHeader h{};
  ASSERT_TRUE(ReadWaveHeader(s, 10, h));
  EXPECT_EQ(h.Base, 10);
  EXPECT_EQ(h.DataPos, 54);
  s.SetPosition(10);
  ASSERT_TRUE(ReadWaveHeader(s, -1, h));
  EXPECT_EQ(h.Base, 10);
  EXPECT_FALSE(ReadWaveHeader(s, 0, h));
}

TEST(ReadWaveHeader, LeavesNoStrayExtensionSizeOnPlainPCM) {
  // The two bytes behind a 16-byte fmt chunk are the start of "data".
  TMemoryStream s(MakeWave(TestWave{}));
  TWaveHeader h{};
  ASSERT_TRUE(ReadWaveHeader(s, 0, h));
  EXPECT_EQ(h.Format.cbSize, 0);
}

TEST(ApplyChannelGains, ScalesEachChannelAroundItsSilence) {
  const TChannelVolume half{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  TWaveFormat18 mono8{1, 1, 8000, 8000, 1, 8, 0};
  // 8-bit samples centre on 128: 200 lies 72 above it and becomes 128 + 36 = 164, and 0 becomes
  // 128 − 64 = 64.
  std::vector<std::uint8_t> bytes8 = {200, 128, 0, 255};
  ApplyChannelGains(bytes8.data(), bytes8.size(), mono8, half);
  EXPECT_EQ(bytes8, (std::vector<std::uint8_t>{164, 128, 64, 192}));  // 127 x 0.5 = 63.5 rounds to 64

  const TChannelVolume leftLoud{3.0, 0.0, 1, 1, 1, 1, 1, 1};
  TWaveFormat18 stereo16{1, 2, 8000, 32000, 4, 16, 0};
  // Stereo samples interleave left and right. A left gain of 3 gives 60000 and −60000, which clamp
  // to 32767 and −32768, and −3000 stays in range. A right gain of 0 zeroes every right sample,
  // including 7.
  const std::int16_t in16[] = {20000, 20000, -1000, -1000, -20000, 7};
  std::vector<std::uint8_t> bytes16(sizeof in16);
  std::memcpy(bytes16.data(), in16, sizeof in16);
  ApplyChannelGains(bytes16.data(), bytes16.size(), stereo16, leftLoud);
  std::int16_t out16[6];
  std::memcpy(out16, bytes16.data(), sizeof out16);
  const std::int16_t expected16[] = {32767, 0, -3000, 0, -32768, 0};
  EXPECT_TRUE(std::equal(std::begin(out16), std::end(out16), std::begin(expected16)));

  // Channels beyond the eighth keep their samples; other depths are left alone.
  TWaveFormat18 nine8{1, 9, 8000, 72000, 9, 8, 0};
  std::vector<std::uint8_t> nine(9, 200);
  ApplyChannelGains(nine.data(), nine.size(), nine8, half);
  // Channel index 7 is the eighth, the last with a gain.
  EXPECT_EQ(nine[7], 164);
  EXPECT_EQ(nine[8], 200);
  TWaveFormat18 mono24{1, 1, 8000, 24000, 3, 24, 0};
  std::vector<std::uint8_t> deep = {1, 2, 3};
  ApplyChannelGains(deep.data(), deep.size(), mono24, half);
  EXPECT_EQ(deep, (std::vector<std::uint8_t>{1, 2, 3}));
}

// Silence is 128 for 8-bit and 0 for 16-bit. The image holds a header plus 32 data bytes. The
// extension bytes appear only in the extensible case, whose cbSize is 22, so DataPos grows by 24
// there alone.
TEST(MakeSilentWaveImage, IsReadBackWithItsFormatAndSilence) {
  const struct {
    const char* name;
    TWaveFormat18 format;
    std::uint8_t silence;
    std::int64_t dataPos;
  } cases[] = {
      {"16-bit stereo PCM", {1, 2, 48000, 192000, 4, 16, 0}, 0, 44},
      {"8-bit mono PCM", {1, 1, 8000, 8000, 1, 8, 0}, 128, 44},
      {"extensible", {0xFFFE, 4, 48000, 384000, 8, 16, 22}, 0, 44 + 24},
  };
  // Valid bits 16, channel mask 0xF, PCM sub-format.
  const std::uint8_t extension[22] = {16, 0, 0x0F, 0, 0, 0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> image = MakeSilentWaveImage(c.format, extension, 32);
    TMemoryStream s(image);
    TWaveHeader h{};
    ASSERT_TRUE(ReadWaveHeader(s, 0, h));
    EXPECT_EQ(h.DataPos, c.dataPos);
    EXPECT_EQ(h.DataSize, 32u);
    EXPECT_EQ(image.size(), static_cast<std::size_t>(c.dataPos + 32));
    EXPECT_EQ(h.Format.nChannels, c.format.nChannels);
    EXPECT_EQ(h.Format.wFormatTag, c.format.wFormatTag);
    EXPECT_EQ(image.back(), c.silence);
  }
}

// Writes 16 magic bytes (the literal's own terminator is dropped), then version and count through
// Put32, 24 bytes in all, the size the writer produces.
std::vector<std::uint8_t> ListHeader(const char (&Magic)[17], std::int32_t Version, std::int32_t Count) {
  std::vector<std::uint8_t> out(Magic, Magic + 16);
  Put32(out, static_cast<std::uint32_t>(Version));
  Put32(out, static_cast<std::uint32_t>(Count));
  return out;
}

// Version 0 is accepted and its count is returned as it stands, even a negative one. Version 2 is
// refused. The magic is compared over all 16 bytes, trailing zero included.
TEST(SoundListHeader, RoundTripsAndRefusesForeignHeaders) {
  TMemoryStream written;
  ASSERT_TRUE(WriteSoundListHeader(written, 3));
  ASSERT_EQ(written.Size(), 24);
  EXPECT_EQ(std::memcmp(written.Memory(), "DelDXSoundList \0", 16), 0);

  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool ok;
    std::int32_t count;
  } cases[] = {
      {"as written", written.Bytes(), true, 3},
      {"older version, no entries", ListHeader("DelDXSoundList \0", 0, -4), true, -4},
      {"version 2", ListHeader("DelDXSoundList \0", 2, 1), false, 0},
      {"other magic", ListHeader("DelDXSoundLisT \0", 1, 1), false, 0},
      {"magic without its zero", ListHeader("DelDXSoundList X", 1, 1), false, 0},
      {"short", Truncated(written.Bytes(), 1), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s(c.bytes);
    // Preset to 99 so that a successful read must visibly overwrite it.
    std::int32_t count = 99;
    ASSERT_EQ(ReadSoundListHeader(s, count), c.ok);
    if (c.ok) {
      EXPECT_EQ(count, c.count);
    }
  }
}

// An entry is a 64-byte name, a 32-bit image size, then the image: 64 + 4 + 3 = 71 bytes. Reading
// the head checks the size against the bytes left and stops at 68, before the image.
TEST(SoundListEntry, ChecksTheImageSizeAgainstTheStream) {
  TAnsiChar64 name{};
  NameToAnsi64(u"kick", name);
  TMemoryStream s;
  ASSERT_TRUE(WriteSoundListEntry(s, name, {1, 2, 3}));
  EXPECT_EQ(s.Size(), 64 + 4 + 3);

  const auto entry = [&](std::int32_t Size, std::size_t ImageBytes) {
    std::vector<std::uint8_t> out(name, name + 64);
    Put32(out, static_cast<std::uint32_t>(Size));
    out.resize(out.size() + ImageBytes, 7);
    return out;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"as written", s.Bytes(), true},
      {"empty image", entry(0, 0), true},
      {"size one beyond the stream", entry(4, 3), false},
      {"size far beyond the stream", entry(0x7FFFFFFF, 3), false},
      {"negative size", entry(-1, 3), false},
      {"ends inside the name", std::vector<std::uint8_t>(name, name + 10), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream in(c.bytes);
    TAnsiChar64 read{};
    // Preset to -7 so a read that leaves it untouched is not mistaken for size 0.
    std::int32_t size = -7;
    ASSERT_EQ(ReadSoundListEntryHead(in, read, size), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(Ansi64ToName(read), u"kick");
    EXPECT_EQ(in.Position(), 68);
  }
}

// A 70-character name keeps its first 64 bytes with no terminator and reads back as 64 characters.
// Writing "short" over that puts a zero at index 5, over the earlier a.
TEST(Ansi64Name, IsCutAt64BytesWithoutTerminator) {
  TAnsiChar64 name{};
  NameToAnsi64(std::u16string(70, u'a'), name);
  EXPECT_EQ(name[63], 'a');
  EXPECT_EQ(Ansi64ToName(name), std::u16string(64, u'a'));
  NameToAnsi64(u"short", name);
  EXPECT_EQ(name[5], '\0');
  EXPECT_EQ(Ansi64ToName(name), u"short");
}

}  // namespace
