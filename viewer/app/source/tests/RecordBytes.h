#pragma once
// Byte strings of settings records for the tests: little-endian Int32s, counted UTF-16 and
// code-page texts, joined.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

inline TBytes Join(std::initializer_list<TBytes> Parts) {
  TBytes out;
  for (const TBytes& p : Parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline TBytes I32(std::int64_t V) {
  const auto u = std::uint32_t(V);
  return {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16), std::uint8_t(u >> 24)};
}

// An Int32 unit count and the UTF-16LE units.
inline TBytes Wide(const std::u16string& S) {
  TBytes out = I32(std::int64_t(S.size()));
  for (char16_t c : S) {
    out.push_back(std::uint8_t(c));
    out.push_back(std::uint8_t(c >> 8));
  }
  return out;
}

// An Int32 byte count and the bytes.
inline TBytes Narrow(const std::string& S) { return Join({I32(std::int64_t(S.size())), TBytes(S.begin(), S.end())}); }
