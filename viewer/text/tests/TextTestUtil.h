#pragma once
// Helpers shared by the text tests: readable dumps of a segmented string and its invariants.
#include "VelMultiByteString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::vector<std::u16string> CharsOf(const TVelMultiByteString& S) {
  std::vector<std::u16string> chars;
  for (int i = 1; i <= S.TextLength(); ++i) chars.push_back(S.TextChar(i));
  return chars;
}

inline std::vector<std::u16string> WordsOf(const TVelMultiByteString& S) {
  std::vector<std::u16string> words;
  for (int i = 1; i <= S.WordCount(); ++i) words.push_back(S.TextWord(i));
  return words;
}

inline std::vector<int> FlagsOf(const TVelMultiByteString& S) {
  std::vector<int> flags;
  for (int i = 1; i <= S.WordCount(); ++i) flags.push_back(S.TextWordFlags(i));
  return flags;
}

// UTF-8 for failure messages (lone surrogates as U+FFFD).
inline std::string Utf8(const std::u16string& S) {
  std::string out;
  for (size_t i = 0; i < S.size(); ++i) {
    char32_t c = S[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < S.size() && S[i + 1] >= 0xDC00 && S[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (S[++i] - 0xDC00);
    else if (c >= 0xD800 && c <= 0xDFFF)
      c = 0xFFFD;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// One record per unit; the characters spell the text, each referring to its first unit's record;
// the words, blanks counted as spaces, spell it too, with adding indexes 0, 1, 2... in logical order.
inline void ExpectSegmentationCoversText(const TVelMultiByteString& S) {
  const std::u16string& text = S.Text();
  ASSERT_TRUE(S.AnsiLength() == int(text.size()));
  for (int i = 1; i <= S.AnsiLength(); ++i) ASSERT_NE(S.AnsiCharFontInfo(i), nullptr) << "unit " << i;
  EXPECT_EQ(S.AnsiCharFontInfo(S.AnsiLength() + 1), nullptr);

  std::u16string chars;
  for (int i = 1; i <= S.TextLength(); ++i) {
    EXPECT_EQ(S.TextCharFontInfo(i), S.AnsiCharFontInfo(S.CharPosToAnsiPos(i))) << "character " << i;
    chars += S.TextChar(i);
  }
  EXPECT_EQ(chars, text);

  auto blanksAsSpaces = [](std::u16string T) {
    for (char16_t& c : T)
      if (c <= 0x20) c = u' ';
    return T;
  };
  std::u16string words;
  for (int i = 1; i <= S.WordCount(); ++i) {
    words += S.TextWord(i);
    EXPECT_EQ(S.TextWordAddingIndex(i), std::uint32_t(i - 1));
    EXPECT_NE(S.TextWordFontInfo(i), nullptr);
  }
  EXPECT_EQ(blanksAsSpaces(words), blanksAsSpaces(text)) << Utf8(text);
}
