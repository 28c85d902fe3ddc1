/*
 * Converts between UTF-16 strings and bytes in four encodings. UTF-8 and UTF-16 are coded by hand.
 * ANSI uses the Windows conversion calls, or a built-in Windows-1252 table on other platforms.
 * TEncoding sends GetBytes and GetString to these helpers by its kind. Byte-order marks are kept
 * apart from the text: Preamble gives the mark and PreambleAt and FromPreamble detect it, but
 * GetBytes and GetString neither write nor skip it. Malformed input is never rejected; it turns
 * into U+FFFD.
 */
#include "TextEncoding.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

constexpr char16_t ReplacementChar = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Emits 1 to 4 bytes chosen by range. For example, U+20AC (at least 0x800 but below 0x10000) gives
// 0xE0|0x2, 0x80|0x02, 0x80|0x2C, which is E2 82 AC. Callers pass only values up to U+10FFFF, so
// four bytes always suffice.
void AppendUtf8(std::vector<uint8_t>& Out, char32_t c) {
  if (c < 0x80) {
    Out.push_back(static_cast<uint8_t>(c));
  } else if (c < 0x800) {
    Out.push_back(static_cast<uint8_t>(0xC0 | (c >> 6)));
    Out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    Out.push_back(static_cast<uint8_t>(0xE0 | (c >> 12)));
    Out.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    Out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else {
    Out.push_back(static_cast<uint8_t>(0xF0 | (c >> 18)));
    Out.push_back(static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)));
    Out.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    Out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  }
}

// Values above U+FFFF become a surrogate pair. For example, U+1F600 minus 0x10000 is 0xF600,
// giving 0xD83D from its top 10 bits and 0xDE00 from its low 10 bits.
void AppendUtf16(std::u16string& Out, char32_t c) {
  if (c < 0x10000) {
    Out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    Out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    Out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

std::vector<uint8_t> EncodeUtf8(const std::u16string& S) {
  std::vector<uint8_t> out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    char32_t c = S[i];
    // Only a high surrogate followed by a low one is combined, and ++i consumes the low one. A low
    // surrogate followed by a high one is not a pair and gives two U+FFFD.
    if (IsHighSurrogate(c) && i + 1 < S.size() && IsLowSurrogate(S[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (S[++i] - 0xDC00);
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = ReplacementChar;  // a lone surrogate has no UTF-8 form
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Decodes UTF-8; every byte that does not start a valid, shortest-form sequence becomes U+FFFD.
std::u16string DecodeUtf8(const uint8_t* p, size_t n) {
  std::u16string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    // Takes the sequence length from the lead byte. A continuation byte (10xxxxxx) or any byte
    // from F8 up gives 0, which fails the check below.
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // A sequence that runs past n fails, so only its lead byte is replaced and decoding resumes at
    // the next byte.
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong forms, values above U+10FFFF and encoded surrogates. For example, C0 80
    // decodes to 0, which is below 0x80, so C0 becomes U+FFFD and the lone 80 then becomes a
    // second one. When len is 0, ok is already false and minimum is not read.
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && c >= minimum[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (!ok) {
      out.push_back(ReplacementChar);
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += len;
  }
  return out;
}

std::vector<uint8_t> EncodeUtf16(const std::u16string& S, bool BigEndian) {
  std::vector<uint8_t> out;
  out.reserve(S.size() * 2);
  for (char16_t c : S) {
    // Writes each code unit as two bytes in the chosen order; surrogate pairs pass through as two
    // units.
    const uint8_t lo = static_cast<uint8_t>(c & 0xFF), hi = static_cast<uint8_t>(c >> 8);
    out.push_back(BigEndian ? hi : lo);
    out.push_back(BigEndian ? lo : hi);
  }
  return out;
}

// An odd trailing byte cannot form a code unit and becomes U+FFFD.
std::u16string DecodeUtf16(const uint8_t* p, size_t n, bool BigEndian) {
  std::u16string out;
  out.reserve(n / 2 + 1);
  // The test i + 1 < n stops before an odd last byte. For example, big-endian 00 41 gives U+0041.
  for (size_t i = 0; i + 1 < n; i += 2)
    out.push_back(static_cast<char16_t>(BigEndian ? (p[i] << 8) | p[i + 1] : p[i] | (p[i + 1] << 8)));
  if (n % 2) out.push_back(ReplacementChar);
  return out;
}

#ifdef _WIN32
std::vector<uint8_t> EncodeAnsi(const std::u16string& S) {
  if (S.empty()) return {};
  const auto* w = reinterpret_cast<const wchar_t*>(S.data());
  // Makes two passes: the first call only measures the output and the second fills the buffer. A
  // result of 0 or less leaves the output empty.
  const int n = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(S.size()), nullptr, 0, nullptr, nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(std::max(n, 0)));
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(S.size()), reinterpret_cast<char*>(out.data()), n, nullptr, nullptr);
  return out;
}

std::u16string DecodeAnsi(const uint8_t* p, size_t n) {
  if (n == 0) return {};
  const auto* a = reinterpret_cast<const char*>(p);
  // Uses the same two-pass measure-then-fill scheme as EncodeAnsi.
  const int len = MultiByteToWideChar(CP_ACP, 0, a, static_cast<int>(n), nullptr, 0);
  std::u16string out(static_cast<size_t>(std::max(len, 0)), u'\0');
  if (len > 0) MultiByteToWideChar(CP_ACP, 0, a, static_cast<int>(n), reinterpret_cast<wchar_t*>(out.data()), len);
  return out;
}
#else
// Windows-1252: Latin-1 except for the printable characters placed in 0x80..0x9F.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Code points below 0x80 and from 0xA0 to 0xFF map to the same byte. Others are searched in
// Cp1252High and written as 0x80 plus their index; a character not found becomes '?'.
std::vector<uint8_t> EncodeAnsi(const std::u16string& S) {
  std::vector<uint8_t> out;
  out.reserve(S.size());
  for (char16_t c : S) {
    uint8_t b = '?';
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      b = static_cast<uint8_t>(c);
    } else {
      const auto* hit = std::find(std::begin(Cp1252High), std::end(Cp1252High), c);
      if (hit != std::end(Cp1252High)) b = static_cast<uint8_t>(0x80 + (hit - std::begin(Cp1252High)));
    }
    out.push_back(b);
  }
  return out;
}

std::u16string DecodeAnsi(const uint8_t* p, size_t n) {
  std::u16string out(n, u'\0');
  // Bytes from 0x80 to 0x9F index Cp1252High and every other byte is its own code point, so the
  // output has exactly n units.
  for (size_t i = 0; i < n; ++i) out[i] = (p[i] >= 0x80 && p[i] < 0xA0) ? Cp1252High[p[i] - 0x80] : p[i];
  return out;
}
#endif

}  // namespace

// Each encoding is a function-local static built on first call, so every call returns the same
// pointer and encodings can be compared by address.
const TEncoding* TEncoding::ANSI() {
  static const TEncoding e(TKind::ANSI);
  return &e;
}
const TEncoding* TEncoding::UTF8() {
  static const TEncoding e(TKind::UTF8);
  return &e;
}
const TEncoding* TEncoding::Unicode() {
  static const TEncoding e(TKind::Unicode);
  return &e;
}
const TEncoding* TEncoding::BigEndianUnicode() {
  static const TEncoding e(TKind::BigEndianUnicode);
  return &e;
}

std::vector<uint8_t> TEncoding::Preamble() const {
  switch (fKind) {
    case TKind::UTF8: return {0xEF, 0xBB, 0xBF};
    case TKind::Unicode: return {0xFF, 0xFE};
    case TKind::BigEndianUnicode: return {0xFE, 0xFF};
    case TKind::ANSI: break;
  }
  return {};
}

std::vector<uint8_t> TEncoding::GetBytes(const std::u16string& S) const {
  switch (fKind) {
    case TKind::UTF8: return EncodeUtf8(S);
    case TKind::Unicode: return EncodeUtf16(S, false);
    case TKind::BigEndianUnicode: return EncodeUtf16(S, true);
    case TKind::ANSI: break;
  }
  return EncodeAnsi(S);
}

std::u16string TEncoding::GetString(const uint8_t* Bytes, size_t Count) const {
  switch (fKind) {
    case TKind::UTF8: return DecodeUtf8(Bytes, Count);
    case TKind::Unicode: return DecodeUtf16(Bytes, Count, false);
    case TKind::BigEndianUnicode: return DecodeUtf16(Bytes, Count, true);
    case TKind::ANSI: break;
  }
  return DecodeAnsi(Bytes, Count);
}

size_t TEncoding::PreambleAt(const uint8_t* Bytes, size_t Count) const {
  const std::vector<uint8_t> mark = Preamble();
  // ANSI's empty mark returns 0 here before any comparison.
  if (mark.empty() || Count < mark.size() || std::memcmp(Bytes, mark.data(), mark.size()) != 0) return 0;
  return mark.size();
}

const TEncoding* TEncoding::FromPreamble(const uint8_t* Bytes, size_t Count, size_t& PreambleSize) {
  // Tries the marks in this order. For example, FF FE 41 00 fails the UTF-8 mark and matches
  // Unicode, giving PreambleSize 2.
  for (const TEncoding* e : {UTF8(), Unicode(), BigEndianUnicode()}) {
    PreambleSize = e->PreambleAt(Bytes, Count);
    if (PreambleSize > 0) return e;
  }
  PreambleSize = 0;
  return nullptr;
}

// Lone surrogates come out as U+FFFD; Utf8ToUtf16 likewise replaces each invalid byte with U+FFFD.
std::string Utf16ToUtf8(const std::u16string& S) {
  const std::vector<uint8_t> b = EncodeUtf8(S);
  return std::string(b.begin(), b.end());
}

std::u16string Utf8ToUtf16(const std::string& S) {
  return DecodeUtf8(reinterpret_cast<const uint8_t*>(S.data()), S.size());
}
