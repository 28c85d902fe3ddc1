#pragma once
// RIFF WAVE images for the sound tests, built byte by byte so that each test can bend one part of
// the layout (a chunk before the format, a data size that lies, a foreign tag).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct TestWave {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 8000;
  std::uint16_t bits = 16;
  std::vector<std::uint8_t> samples = std::vector<std::uint8_t>(64, 0);
  std::string firstChunk = "fmt ";    // "JUNK" puts a junk chunk of junkSize bytes before "fmt "
  std::uint32_t junkSize = 28;
  std::int64_t dataSizeDelta = 0;     // added to the data size written in the header
  std::uint16_t extensionSize = 0;    // extra format bytes (22 for the extensible record)
  std::uint32_t subFormat = 1;        // first field of the extensible sub-format GUID: 1 PCM, 3 float
};

inline void PutBytes(std::vector<std::uint8_t>& Out, const void* Bytes, std::size_t Count) {
  const auto* b = static_cast<const std::uint8_t*>(Bytes);
  Out.insert(Out.end(), b, b + Count);
}
inline void Put16(std::vector<std::uint8_t>& Out, std::uint16_t V) { PutBytes(Out, &V, 2); }
inline void Put32(std::vector<std::uint8_t>& Out, std::uint32_t V) { PutBytes(Out, &V, 4); }

inline std::vector<std::uint8_t> MakeWave(const TestWave& W) {
  std::vector<std::uint8_t> out;
  PutBytes(out, "RIFF", 4);
  Put32(out, 0);  // patched below
  PutBytes(out, "WAVE", 4);
  if (W.firstChunk == "JUNK") {
    PutBytes(out, "JUNK", 4);
    Put32(out, W.junkSize);
    out.resize(out.size() + W.junkSize, 0x5A);
    PutBytes(out, "fmt ", 4);
  } else {
    PutBytes(out, W.firstChunk.data(), 4);
  }
  const std::uint16_t align = static_cast<std::uint16_t>(W.channels * (W.bits / 8));
  Put32(out, 16u + (W.extensionSize ? 2u + W.extensionSize : 0u));
  Put16(out, W.tag);
  Put16(out, W.channels);
  Put32(out, W.rate);
  Put32(out, W.rate * align);
  Put16(out, align);
  Put16(out, W.bits);
  if (W.extensionSize) {
    // Valid bits, channel mask, then the sub-format GUID {subFormat-0000-0010-8000-00aa00389b71}.
    Put16(out, W.extensionSize);
    const std::size_t extension = out.size();
    out.resize(extension + W.extensionSize, 0);
    if (W.extensionSize >= 22) {
      const std::uint8_t guidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
      std::memcpy(out.data() + extension, &W.bits, 2);
      std::memcpy(out.data() + extension + 6, &W.subFormat, 4);
      std::memcpy(out.data() + extension + 10, guidTail, 12);
    }
  }
  PutBytes(out, "data", 4);
  Put32(out, static_cast<std::uint32_t>(static_cast<std::int64_t>(W.samples.size()) + W.dataSizeDelta));
  PutBytes(out, W.samples.data(), W.samples.size());
  const auto riffSize = static_cast<std::uint32_t>(out.size() - 8);
  std::memcpy(out.data() + 4, &riffSize, 4);
  return out;
}

// Samples counting up from First, one byte each.
inline std::vector<std::uint8_t> Ramp(std::size_t Count, std::uint8_t First = 0) {
  std::vector<std::uint8_t> v(Count);
  for (std::size_t i = 0; i < Count; ++i) v[i] = static_cast<std::uint8_t>(First + i);
  return v;
}
