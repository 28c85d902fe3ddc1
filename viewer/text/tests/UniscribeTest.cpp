// Segmented text through the real Uniscribe, under Wine: characters, words, tags and visual order
// of a table of texts; and Hangul drawn in Tahoma through its font link.
#ifdef _WIN32
#include "TextTestUtil.h"
#include "VelMultiByteString.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

namespace {

using TTexts = std::vector<std::u16string>;

// Arabic, Hebrew and Hangul words of the table.
const std::u16string Marhaba = u"\u0645\u0631\u062D\u0628\u0627", Alam = u"\u0639\u0627\u0644\u0645";
const std::u16string Shalom = u"\u05E9\u05DC\u05D5\u05DD", Olam = u"\u05E2\u05D5\u05DC\u05DD";

// One row of the table. Chars, Words and Flags are compared, in order, with what TextChar,
// TextWord and TextWordFlags return for indexes 1, 2, 3 and so on, so Flags has one entry per
// word.
struct TUniscribeCase {
  const char* Name;
  std::u16string Text;
  TTexts Chars;
  TTexts Words;
  std::vector<int> Flags;
  TTexts Visual;  // words after ReverseRTLWords; empty when the text has no right-to-left item
};

// The sheet test also draws every row, one 40-pixel line each, so adding a case makes the saved
// image taller.
const TUniscribeCase Cases[] = {
    {"Latin with a number", u"Hello world, 1,234.5",
     {u"H", u"e", u"l", u"l", u"o", u" ", u"w", u"o", u"r", u"l", u"d", u",", u" ", u"1", u",", u"2", u"3", u"4",
      u".", u"5"},
     {u"Hello", u" ", u"world", u",", u" ", u"1,234.5"},
     {0, 0, 0, 0x0C, 0x0C, 0x10},
     {}},
    {"ellipsis and brackets", u"wait... (ok)",
     {u"w", u"a", u"i", u"t", u".", u".", u".", u" ", u"(", u"o", u"k", u")"},
     {u"wait", u".", u".", u".", u" ", u"(", u"ok", u")"},
     {0, 0x08, 0x08, 0x08, 0x08, 0x02, 0, 0x04},
     {}},
    {"Arabic with digits and its comma", Marhaba + u" 123\u060C " + Alam,
     {u"\u0645", u"\u0631", u"\u062D", u"\u0628", u"\u0627", u" ", u"1", u"2", u"3", u"\u060C", u" ", u"\u0639",
      u"\u0627", u"\u0644", u"\u0645"},
     {Marhaba, u" ", u"123", u"\u060C", u" ", Alam},
     {0x41, 0x41, 0x11, 0x45, 0x45, 0x41},
     {Alam, u" ", u"\u060C", u"123", u" ", Marhaba}},
    {"Hebrew with Latin", Shalom + u" hello " + Olam,
     {u"\u05E9", u"\u05DC", u"\u05D5", u"\u05DD", u" ", u"h", u"e", u"l", u"l", u"o", u" ", u"\u05E2", u"\u05D5",
      u"\u05DC", u"\u05DD"},
     {Shalom, u" ", u"hello", u" ", Olam},
     {0x41, 0x41, 0, 0x01, 0x41},
     {Olam, u" ", u"hello", u" ", Shalom}},
    // Wine's Uniscribe lets a word break before every Hangul syllable.
    {"Hangul", u"\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8",
     {u"\uD55C", u"\uAD6D", u"\uC5B4", u" ", u"\uD14D", u"\uC2A4", u"\uD2B8"},
     {u"\uD55C", u"\uAD6D", u"\uC5B4", u" ", u"\uD14D", u"\uC2A4", u"\uD2B8"},
     {0, 0, 0, 0, 0, 0, 0},
     {}},
    {"a surrogate pair", u"a\U0001F600b", {u"a", u"\U0001F600", u"b"}, {u"a", u"\U0001F600", u"b"}, {0, 0, 0}, {}},
    {"e with a combining acute", u"cafe\u0301 ok", {u"c", u"a", u"f", u"e\u0301", u" ", u"o", u"k"},
     {u"cafe\u0301", u" ", u"ok"}, {0, 0, 0}, {}},
    {"CR LF and TAB", u"one\r\ntwo\tthree",
     {u"o", u"n", u"e", u"\r", u"\n", u"t", u"w", u"o", u"\t", u"t", u"h", u"r", u"e", u"e"},
     {u"one", u"\r", u"\n", u"two", u"\t", u"three"},
     {0, 0, 0, 0, 0, 0},
     {}},
};

// The checks run in this order because ReverseRTLWords reorders the words in place. Words and
// Flags are checked first, in logical order. Only then is the reversal asked for and the words
// checked again.
TEST(Uniscribe, CharactersWordsTagsAndVisualOrder) {
  for (const TUniscribeCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    TVelMultiByteString s;
    s.SetText(c.Text);
    EXPECT_EQ(CharsOf(s), c.Chars);
    EXPECT_EQ(WordsOf(s), c.Words);
    EXPECT_EQ(FlagsOf(s), c.Flags);
    ExpectSegmentationCoversText(s);
    // For a text without a right-to-left item, both calls return false and WordsOf must still
    // equal Words.
    EXPECT_EQ(s.TextHasRTL(), !c.Visual.empty());
    EXPECT_EQ(s.ReverseRTLWords(), !c.Visual.empty());
    EXPECT_EQ(WordsOf(s), c.Visual.empty() ? c.Words : c.Visual);
  }
}

// In "a😀b" the emoji is character 2, filling units 2 and 3. So character 3, the b, starts at unit
// 4, and position 4, just past the last character, also maps to unit 4.
TEST(Uniscribe, SurrogatePairIsOneCharacterOfTwoUnits) {
  TVelMultiByteString s;
  s.SetText(u"a\U0001F600b");
  EXPECT_EQ(s.CharPosToAnsiPos(2), 2);
  EXPECT_EQ(s.CharPosToAnsiPos(3), 4);
  EXPECT_EQ(s.CharPosToAnsiPos(4), 4);
  // The b's font record is the one stored for its unit, 4, not for its character index, 3.
  EXPECT_EQ(s.TextCharFontInfo(3), s.AnsiCharFontInfo(4));
}

// Draws Text in 32-pixel Tahoma, white on black, and returns the pixels.
std::vector<uint32_t> DrawInTahoma(const std::u16string& Text, SIZE& Extent) {
  // A 128 x 48 bitmap leaves room for one 32-pixel glyph drawn at (4, 4).
  constexpr int width = 128, height = 48;
  BITMAPINFO info{};
  // A negative height makes the DIB top-down. At 32 bits each pixel is exactly one uint32_t, which
  // is what the copy below relies on.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // A negative height asks GDI for a character height of 32 pixels rather than a cell height.
  HFONT font = CreateFontW(-32, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, L"Tahoma");
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HGDIOBJ oldFont = SelectObject(dc, font);
  // The background mode stays opaque, so the text cell is filled black and unlit pixels stay zero.
  SetBkColor(dc, RGB(0, 0, 0));
  SetTextColor(dc, RGB(255, 255, 255));
  const auto* text = reinterpret_cast<const WCHAR*>(Text.c_str());
  GetTextExtentPoint32W(dc, text, int(Text.size()), &Extent);
  TextOutW(dc, 4, 4, text, int(Text.size()));
  // The GDI drawing is flushed so that the bits read below are complete.
  GdiFlush();
  // The pixels are copied out before DeleteObject frees the section's memory.
  std::vector<uint32_t> pixels(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + width * height);
  // The old objects are selected back before the font and bitmap are deleted.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(font);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return pixels;
}

TEST(Uniscribe, HangulDrawsAndMeasuresInTahoma) {
  SIZE hangul{}, missing{};
  const std::vector<uint32_t> drawn = DrawInTahoma(u"\uD55C", hangul);
  // A private-use code point has no glyph in any installed font: it draws the missing-glyph box.
  const std::vector<uint32_t> box = DrawInTahoma(u"\uE000", missing);
  // Both extents must be above 16, half the font size, so a blank or tiny result fails.
  EXPECT_GT(hangul.cx, 16);
  EXPECT_GT(hangul.cy, 16);
  // The mask drops the top byte, so only colour counts as lit.
  const auto lit = std::count_if(drawn.begin(), drawn.end(), [](uint32_t P) { return (P & 0xFFFFFF) != 0; });
  EXPECT_GT(lit, 40);
  EXPECT_TRUE(drawn != box) << "Hangul drew as the missing-glyph box";
}

// Draws each text of the table word by word in visual order, a frame around every word, and saves
// the sheet as saved/text-visual-order.bmp for a person to look at.
TEST(Uniscribe, VisualOrderSheet) {
  // With the 8 cases shown, the sheet is 640 x 320.
  constexpr int width = 640, lineHeight = 40, height = lineHeight * int(std::size(Cases));
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HFONT font = CreateFontW(-24, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, L"Tahoma");
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HGDIOBJ oldFont = SelectObject(dc, font);
  // With the null brush, Rectangle draws only a frame and does not paint over the word.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 160, 255));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // The transparent mode keeps each word from filling its cell, so frames and neighbours stay
  // visible.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  for (int line = 0; line < int(std::size(Cases)); ++line) {
    TVelMultiByteString s;
    s.SetText(Cases[line].Text);
    // For left-to-right texts this leaves the words in logical order.
    s.ReverseRTLWords();
    int x = 8;
    for (int w = 1; w <= s.WordCount(); ++w) {
      const std::u16string word = s.TextWord(w);
      const auto* text = reinterpret_cast<const WCHAR*>(word.c_str());
      SIZE extent{};
      GetTextExtentPoint32W(dc, text, int(word.size()), &extent);
      const int y = line * lineHeight + 6;
      TextOutW(dc, x, y, text, int(word.size()));
      // Each frame is at least 2 pixels wide, so zero-width words such as CR or LF still show. The
      // next word starts 3 pixels after the frame.
      Rectangle(dc, x, y, x + std::max<int>(extent.cx, 2), y + extent.cy);
      x += std::max<int>(extent.cx, 2) + 3;
    }
  }
  GdiFlush();
  // The relative path puts the folder under the current working directory.
  const std::filesystem::path folder = "saved";
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / "text-visual-order.bmp", std::ios::binary);
  // With 32-bit pixels every row is already a multiple of 4 bytes, so no row padding is needed.
  // Here the pixel data is 640 x 320 x 4 = 819200 bytes.
  const uint32_t pixelBytes = width * height * 4;
  // 0x4D42 is "BM" when stored little-endian. A 32-bit BI_RGB image has no colour table, so the
  // pixels start right after the two headers.
  BITMAPFILEHEADER file{0x4D42, DWORD(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + pixelBytes), 0, 0,
                        DWORD(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER))};
  out.write(reinterpret_cast<const char*>(&file), sizeof(file));
  // The header is written with its negative height, so the file keeps the top-down row order of
  // bits.
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof(info.bmiHeader));
  out.write(static_cast<const char*>(bits), pixelBytes);
  EXPECT_TRUE(out.good());
  // The pen, brush, font and bitmap are selected back before the created objects and the DC are
  // deleted.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(pen);
  DeleteObject(font);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace
#endif
