// Text encodings of the viewer's text files and streams: the system ANSI code page, UTF-8 and
// UTF-16 in both byte orders. Strings are UTF-16 (std::u16string) throughout the viewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TEncoding {
public:
  enum class TKind { ANSI, UTF8, Unicode, BigEndianUnicode };

  // The system ANSI code page (Windows-1252 where the platform has none).
  static const TEncoding* ANSI();
  static const TEncoding* UTF8();
  // UTF-16, little-endian.
  static const TEncoding* Unicode();
  static const TEncoding* BigEndianUnicode();

  TKind Kind() const { return fKind; }
  // The byte-order mark written before the text; empty for ANSI.
  std::vector<uint8_t> Preamble() const;
  std::vector<uint8_t> GetBytes(const std::u16string& S) const;
  std::u16string GetString(const uint8_t* Bytes, size_t Count) const;

  // The encoding whose byte-order mark starts Bytes, or nullptr; PreambleSize receives the mark's length.
  static const TEncoding* FromPreamble(const uint8_t* Bytes, size_t Count, size_t& PreambleSize);
  // Length of this encoding's preamble at the start of Bytes (0 when it is not there).
  size_t PreambleAt(const uint8_t* Bytes, size_t Count) const;

private:
  explicit TEncoding(TKind Kind) : fKind(Kind) {}
  TKind fKind;
};

std::string Utf16ToUtf8(const std::u16string& S);
std::u16string Utf8ToUtf16(const std::string& S);
