// Text-object items and lists: defaults, copying, the background picture, and the list's stream
// and file form (byte layout, round trips, refused heads, cut and damaged streams).
#include "FixedWidthFixture.h"
#include "TextObjectList.h"
#include "TextObjectStream.h"
#include "TextTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace {

// Little-endian bytes written out by hand, for comparing with what the writer makes.
struct TBytes {
  // The bytes in the order they were appended; compared whole with what SaveToStream writes.
  std::vector<std::uint8_t> B;
  // Appends one byte. Every writer returns *this so that a whole record reads as one chain of
  // calls.
  TBytes& U8(std::uint8_t V) {
    B.push_back(V);
    return *this;
  }
  // Writes the low four bytes of V, least significant first. It takes a 64-bit value so that
  // literals such as 0xFFFFFFFF and negative counts both fit; 0x7F000000 becomes 00 00 00 7F, and
  // -1 becomes FF FF FF FF.
  TBytes& I32(std::int64_t V) {
    for (int I = 0; I < 4; ++I) B.push_back(std::uint8_t(std::uint64_t(V) >> (8 * I)));
    return *this;
  }
  // Copies the float's bits unchanged and writes them as a four-byte integer, so 1.0f (bits
  // 0x3F800000) becomes 00 00 80 3F.
  TBytes& F32(float V) {
    std::uint32_t Bits;
    std::memcpy(&Bits, &V, 4);
    return I32(Bits);
  }
  // A four-byte count of UTF-16 units, then each unit low byte first: u"Hi" is 02 00 00 00 48 00
  // 69 00. An empty string is only the four zero bytes of its count.
  TBytes& Str(const std::u16string& S) {
    I32(std::int64_t(S.size()));
    for (char16_t C : S) U8(std::uint8_t(C)).U8(std::uint8_t(C >> 8));
    return *this;
  }
  // The 22 characters of the head with no terminator, since the std::string built from the literal
  // stops before its NUL. The version therefore starts at offset 22.
  TBytes& Magic() {
    for (char C : std::string("TextObjectListFile#0#0")) U8(std::uint8_t(C));
    return *this;
  }
  // A unit record without overrides (colours white), or with only a size override.
  TBytes& Unit(int Size = 0) {
    // Eleven flag bytes, of which only the second is set (to 1) when Size is positive. Then come
    // the size, two white colours around a zero, a zero byte and an empty string: 32 bytes in all.
    for (int I = 0; I < 11; ++I) U8(I == 1 && Size > 0);
    return I32(Size).I32(0xFFFFFFFF).I32(0).I32(0xFFFFFFFF).U8(0).Str(u"");
  }
};

// An unsuccessful save is recorded as a test failure but does not stop the test; the bytes written
// so far are still returned.
std::vector<std::uint8_t> Saved(TTextObjectList& L) {
  TMemoryStream S;
  EXPECT_TRUE(L.SaveToStream(&S));
  return S.Bytes();
}

// Takes the bytes by value so that callers can pass temporaries and slices. It returns only what
// LoadFromStream reports.
bool Load(TTextObjectList& L, std::vector<std::uint8_t> Bytes) {
  TMemoryStream S(std::move(Bytes));
  return L.LoadFromStream(&S);
}

class TextObjectListTest : public FixedWidthTextTest {
protected:

  // A list with every field of an item away from its default, overrides, a thumbnail and a
  // background placement.
  static void Fill(TTextObjectList& L) {
    // Add returns the new item's index, which Objects turns into the item.
    TTextObjectItem& A = *L.Objects(L.Add(u"Hello\r\nworld"));
    A.Position = TVector2::Create(10.5f, -3);
    A.Rotation = TVector3::Create(0.1f, 0.2f, 0.3f);
    A.Scale = TVector2::Create(2, 0.5f);
    A.ClipRect = TSingleRect::Create(-50, -20, 50, 20);
    A.BGColor = 0x80112233;
    A.WideBackground = -1;
    A.ScrollSpeed = 7;
    A.SetFontName(u"DejaVu Sans");
    A.SetFontSize(33);
    A.SetOutlineSize(2);
    A.SetFontStyles(TFontStyles{} + TFontStyle::fsBold + TFontStyle::fsStrikeOut);
    A.SetFontColor(0x11223344);
    A.SetOutlineColor(0x55667788);
    A.SetWordWrap(false);
    A.SetAlignment(TAlignment::taCenter);
    A.SetAlignmentV(TVerticalAlignment::taAlignBottom);
    A.SetGradientUsed(1);
    A.SetGradientDir(TTextGradientDir::tgdR2L);
    A.SetGradientColor(0xFF00FF00);
    A.SetCharSpacing(-5);
    A.SetLineSpacing(25);
    A.SetScroll(TTextScrollType::taToRight);
    A.SetScrollLoop(true);
    // With the cursor range 1..3 set on a three-or-more-unit text, the setters that follow write
    // overrides on units 1 and 2 instead of the item's own values.
    A.SetCursorPosS(1);
    A.SetCursorPosE(3);
    A.SetFontSize(50);
    A.SetFontColorAlpha(0x20);
    A.SetFontStyle_Italic(true);
    A.SetFontName(u"Arial");
    L.Add(u"second");
    // A 4x3 thumbnail with one byte of row 1 changed, so that a round trip can be checked on a
    // pixel that is not blank.
    TVelImage Thumb(true);
    Thumb.SetSizeAndClear(4, 3, true);
    Thumb.GetScanLine(1)[4] = 0x7F;
    L.SetThumbnail(Thumb);
    L.BackgroundPosition = TVector2::Create(1, 2);
    L.BackgroundRotation = TVector3::Create(0, 0, 1.5f);
    L.BackgroundScale = TVector2::Create(3, 4);
  }
};

// --- Items and the list

TEST_F(TextObjectListTest, ANewItemIsLaidOutTextObjectAtSize80) {
  TTextObjectList L(nullptr);
  TTextObjectItem& I = *L.Objects(L.Add(u"   "));  // blanks keep the default text
  EXPECT_EQ(I.Text(), u"Text Object");
  EXPECT_EQ(I.FontSize(), 80);
  EXPECT_EQ(I.OutlineSize(), 0);
  EXPECT_TRUE(I.WordWrap());
  EXPECT_EQ(I.BGColor, 0x7F000000u);
  EXPECT_EQ(I.Scale, TVector2::Create(1, 1));
  EXPECT_EQ(I.Position, TVector2::Create(960, 540));
  EXPECT_EQ(I.ClipRect, I.AreaF());
  // "Text Object" and CR: eleven boxes of 80 and a CR of 1, centred.
  EXPECT_EQ(I.Area(), (TRect{-440, -40, 441, 40}));
  // Text that is not blank is kept as given.
  EXPECT_EQ(L.Objects(L.Add(u"Hi"))->Text(), u"Hi");
}

TEST_F(TextObjectListTest, IndexesOutsideTheListAreRefused) {
  TTextObjectList L(nullptr);
  L.Add(u"a");
  EXPECT_EQ(L.Objects(-1), nullptr);
  // Count() is one past the last index, so it is refused like -1. Neither refused Delete changes
  // the count.
  EXPECT_EQ(L.Objects(L.Count()), nullptr);
  EXPECT_FALSE(L.Delete(-1));
  EXPECT_FALSE(L.Delete(L.Count()));
  EXPECT_EQ(L.Count(), 1);
  EXPECT_TRUE(L.Delete(0));
  EXPECT_EQ(L.Count(), 0);
}

TEST_F(TextObjectListTest, TextChangedUnderTheListLockIsLaidOut) {
  TTextObjectList L(nullptr);
  L.Add(u"");
  // The text is set while the list holds its lock. The check below shows that the item is laid out
  // once UnLock returns.
  L.Lock();
  L.Objects(0)->SetText(u"ab");
  L.UnLock();
  EXPECT_EQ(L.Objects(0)->Text(), u"ab");
  EXPECT_EQ(L.Objects(0)->AlignedLine(0), u"ab\r");
}

TEST_F(TextObjectListTest, CopiesAreTheSameAndComparisonSeesEveryField) {
  TTextObjectList A(nullptr), B(nullptr);
  Fill(A);
  B.Assign(&A);
  EXPECT_TRUE(B.IsSame(&A));
  ASSERT_NE(B.Thumbnail(), nullptr);
  struct TCase {
    const char* What;
    std::function<void(TTextObjectList&)> Change;
  } Cases[] = {
      {"item position", [](TTextObjectList& L) { L.Objects(0)->Position.x += 1; }},
      {"item clip", [](TTextObjectList& L) { L.Objects(0)->ClipRect.Right += 1; }},
      {"item speed", [](TTextObjectList& L) { L.Objects(1)->ScrollSpeed = 1; }},
      {"item text", [](TTextObjectList& L) { L.Objects(1)->SetText(u"other"); }},
      {"count", [](TTextObjectList& L) { L.Delete(1); }},
      {"background name", [](TTextObjectList& L) { L.SetBackgroundFileName(u"X.png"); }},
      {"background scale", [](TTextObjectList& L) { L.BackgroundScale.y = 1; }},
  };
  // Each case starts from a fresh copy of A, so that exactly one field differs when IsSame is
  // asked.
  for (const auto& C : Cases) {
    TTextObjectList X(nullptr);
    X.Assign(&A);
    C.Change(X);
    EXPECT_FALSE(X.IsSame(&A)) << C.What;
  }
  TTextObjectList X(nullptr);
  X.Assign(&A);
  X.Objects(0)->WideBackground = 1;  // any non-zero value is True
  X.Objects(0)->Position.x += 1e-6f;  // within the tolerance
  EXPECT_TRUE(X.IsSame(&A));
  EXPECT_FALSE(A.IsSame(nullptr));
}

TEST_F(TextObjectListTest, ScrollingMovesOnlyScrollingItems) {
  TTextObjectList L(nullptr);
  L.Add(u"still");
  L.Add(u"moving");
  L.Objects(0)->ScrollSpeed = 5;
  L.Objects(1)->ScrollSpeed = 5;
  L.Objects(1)->SetScroll(TTextScrollType::taToLeft);
  // Both items have speed 5, but only the one with a scroll kind moves: two calls give 2 x 5 = 10.
  L.Scrolling();
  L.Scrolling();
  EXPECT_EQ(L.Objects(0)->ScrollPosition(), 0);
  EXPECT_EQ(L.Objects(1)->ScrollPosition(), 10);
  L.InitScroll();
  EXPECT_EQ(L.Objects(1)->ScrollPosition(), 0);
}

TEST_F(TextObjectListTest, TheBackgroundPictureFollowsItsFile) {
  const auto Dir = std::filesystem::temp_directory_path() / "vor-text-bg";
  std::filesystem::create_directories(Dir);
  const auto Picture = Dir / "bg.bmp", Damaged = Dir / "damaged.png";
  TVelImage Image(true);
  ASSERT_TRUE(Image.SetSizeAndClear(640, 480, true));
  ASSERT_TRUE(Image.SaveToFile(Picture));
  std::ofstream(Damaged) << "not a picture";

  TTextObjectList L(nullptr);
  // With no background file, the area is all zeros.
  EXPECT_EQ(L.BackgroundArea(), TSingleRect::Create(0, 0, 0, 0));
  L.SetBackgroundFileName(Picture.u16string());
  ASSERT_TRUE(L.HasBackground());
  // A 640x480 picture is centred on the origin: half of each side on either side of 0.
  EXPECT_EQ(L.BackgroundArea(), TSingleRect::Create(-320, -240, 320, 240));
  TVelImage* Loaded = L.Background();
  L.SetBackgroundFileName(u"  " + Picture.u16string() + u" ");  // the same name: no reload
  EXPECT_EQ(L.Background(), Loaded);
  // A file that does not load as a picture still counts as a background, since its name is kept,
  // but its area falls back to zeros.
  L.SetBackgroundFileName(Damaged.u16string());
  EXPECT_TRUE(L.HasBackground());
  EXPECT_EQ(L.BackgroundArea(), TSingleRect::Create(0, 0, 0, 0));
  // A missing file clears HasBackground, yet the name is still stored as given.
  L.SetBackgroundFileName((Dir / "missing.png").u16string());
  EXPECT_FALSE(L.HasBackground());
  EXPECT_EQ(L.BackgroundFileName(), (Dir / "missing.png").u16string());
  L.SetBackgroundFileName(Picture.u16string());
  // Clear drops both the picture and its name.
  L.Clear();
  EXPECT_FALSE(L.HasBackground());
  EXPECT_EQ(L.BackgroundFileName(), u"");
  std::filesystem::remove_all(Dir);
}

// --- Stream layout

TEST_F(TextObjectListTest, AnEmptyListIs66Bytes) {
  TTextObjectList L(nullptr);
  // Head 22, version 4, thumbnail flag 4, item count 4, background position, rotation and scale as
  // seven floats (28), and an empty background name (4): 66 bytes.
  const auto Want = TBytes{}.Magic().I32(3).I32(0).I32(0).F32(0).F32(0).F32(0).F32(0).F32(0).F32(1).F32(1).I32(0).B;
  ASSERT_EQ(Want.size(), 66u);
  EXPECT_EQ(Saved(L), Want);
}

TEST_F(TextObjectListTest, AnItemIsWrittenFieldByField) {
  TTextObjectList L(nullptr);
  TTextObjectItem& I = *L.Objects(L.Add(u"Hi"));
  I.Position = TVector2::Create(1.5f, -2);
  I.ClipRect = TSingleRect::Create(-10, -5, 10, 5);
  I.ScrollSpeed = -3;
  // AnsiCharFontInfo counts from 1, so this gives the second unit, 'i', a size override. That is
  // why the unit records below are a plain one followed by one of size 40.
  I.Segmented().AnsiCharFontInfo(2)->SetFontSize(40);
  L.SetBackgroundFileName(u"C:\\bg.png");  // no such file: the name alone is kept

  TBytes Want;
  Want.Magic().I32(3).I32(0).I32(1);
  Want.F32(1.5f).F32(-2).F32(0).F32(0).F32(0).F32(1).F32(1);  // position, rotation, scale
  // Clip rectangle, background colour, WideBackground, then the scroll speed of -3.
  Want.F32(-10).F32(-5).F32(10).F32(5).I32(0x7F000000).I32(0).I32(-3);
  // Text, font name, size 80, outline 0, a styles byte, then the font and outline colours.
  Want.Str(u"Hi").Str(u"Tahoma").I32(80).I32(0).U8(0).I32(0xFFFFFFFF).I32(0xFF0000FF);
  // Wrap on, the two alignment bytes, then six four-byte values (gradient use and direction first,
  // the scroll kind last), then a closing byte.
  Want.U8(1).U8(0).U8(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).U8(0);
  // One record per unit of the text, with none for the end marker.
  Want.Unit().Unit(40);
  // The background placement at its defaults, then the name, which is written even though no such
  // file exists.
  Want.F32(0).F32(0).F32(0).F32(0).F32(0).F32(1).F32(1).Str(u"C:\\bg.png");
  EXPECT_EQ(Saved(L), Want.B);
}

TEST_F(TextObjectListTest, SavedListsLoadBackTheSame) {
  const std::u16string Arabic{0x0645, 0x0631, 0x062D, 0x0628, 0x0627, u' ', 0x0661, 0x0662};
  const std::u16string Hangul{0xC548, 0xB155, 0xD558, 0xC138, 0xC694};
  const std::u16string Pairs{u'a', char16_t(0xD83D), char16_t(0xDE00), char16_t(0xD83C), char16_t(0xDF0D), u'b'};
  struct TCase {
    const char* What;
    std::function<void(TTextObjectList&)> Build;
  } Cases[] = {
      {"empty", [](TTextObjectList&) {}},
      {"every field away from its default", Fill},
      {"arabic", [&](TTextObjectList& L) { L.Add(Arabic); }},
      {"hangul", [&](TTextObjectList& L) { L.Add(Hangul + u"\r\n" + Hangul); }},
      {"surrogate pairs with overrides",
       [&](TTextObjectList& L) {
         TTextObjectItem& I = *L.Objects(L.Add(Pairs));
         I.SetCursorPosS(1);
         I.SetCursorPosE(3);
         I.SetFontName(u"DejaVu Serif");
         I.SetOutlineColorRGB(TColorRGB{1, 2, 3});
       }},
  };
  for (const auto& C : Cases) {
    TTextObjectList A(nullptr), B(nullptr);
    C.Build(A);
    const auto Bytes = Saved(A);
    ASSERT_TRUE(Load(B, Bytes)) << C.What;
    EXPECT_TRUE(B.IsSame(&A)) << C.What;
    // Saving the loaded copy again must give the same bytes, so every field that is written is
    // also read back.
    EXPECT_EQ(Saved(B), Bytes) << C.What;
  }
}

TEST_F(TextObjectListTest, ThumbnailsTravelAndAFlagOfZeroKeepsTheOldOne) {
  TTextObjectList A(nullptr), B(nullptr);
  Fill(A);
  ASSERT_TRUE(Load(B, Saved(A)));
  ASSERT_NE(B.Thumbnail(), nullptr);
  EXPECT_EQ(B.Thumbnail()->Width(), 4);
  EXPECT_EQ(B.Thumbnail()->Height(), 3);
  EXPECT_EQ(B.Thumbnail()->GetPixels(1, 1), A.Thumbnail()->GetPixels(1, 1));

  TTextObjectList Empty(nullptr);
  // The empty list's stream has a thumbnail flag of zero. Its items replace B's, but B keeps the
  // 4x3 thumbnail it already had.
  ASSERT_TRUE(Load(B, Saved(Empty)));
  EXPECT_EQ(B.Count(), 0);
  ASSERT_NE(B.Thumbnail(), nullptr);
  EXPECT_EQ(B.Thumbnail()->Width(), 4);
}

TEST_F(TextObjectListTest, OlderVersionsLoadAndWrongHeadsAreRefused) {
  TTextObjectList A(nullptr);
  TTextObjectItem& I = *A.Objects(A.Add(u"old"));
  I.ClipRect = TSingleRect::Create(-100, -40, 100, 40);
  const auto V3 = Saved(A);
  auto WithVersion = [&](std::int32_t Version) {
    auto Bytes = V3;
    // Overwrites the four version bytes that follow the 22-byte head.
    std::memcpy(&Bytes[22], &Version, 4);
    return Bytes;
  };
  // Version 1 items have no scroll speed: the four bytes after WideBackground go.
  auto V1 = WithVersion(1);
  // Head, version, thumbnail flag and item count, then the first 52 bytes of the item (placement
  // 28, clip 16, colour 4, WideBackground 4). The speed comes next.
  const size_t SpeedAt = 22 + 4 + 4 + 4 + 52;
  V1.erase(V1.begin() + SpeedAt, V1.begin() + SpeedAt + 4);
  I.ScrollSpeed = 9;
  // A second save with speed 9, so that the version-2 stream carries a speed that can be told
  // apart from the default 0. V2 changes only the low byte of the version.
  const auto V3Speed = Saved(A);
  auto V2 = V3Speed;
  V2[22] = 2;
  for (const auto& [Bytes, Speed] : {std::pair{V1, 0}, std::pair{V2, 9}}) {
    TTextObjectList B(nullptr);
    ASSERT_TRUE(Load(B, Bytes));
    ASSERT_EQ(B.Count(), 1);
    EXPECT_EQ(B.Objects(0)->ScrollSpeed, Speed);
    EXPECT_EQ(B.Objects(0)->Text(), u"old");
  }

  auto NulHead = V3;
  // Bytes 18 and 19 become NULs and bytes 20 and 21 are removed, which leaves a 20-byte head
  // directly before the version.
  NulHead[18] = 0, NulHead[19] = 0;  // "TextObjectListFile" and two NULs
  NulHead.erase(NulHead.begin() + 20, NulHead.begin() + 22);
  for (const auto& Bytes : {NulHead, WithVersion(0), WithVersion(4), std::vector<std::uint8_t>{}}) {
    TTextObjectList B(nullptr);
    // B is filled first, so each refused load must also empty the items and the background it
    // held.
    Fill(B);
    EXPECT_FALSE(Load(B, Bytes));
    EXPECT_EQ(B.Count(), 0);
    EXPECT_FALSE(B.HasBackground());
  }
}

TEST_F(TextObjectListTest, CutAndDamagedStreamsLoadWithoutHarm) {
  TTextObject KeepsTheGlyphCache(nullptr);  // so loads do not rasterise afresh
  // A small list that still holds every part: thumbnail, settings, overrides, background name.
  TTextObjectList A(nullptr);
  TTextObjectItem& I = *A.Objects(A.Add(u"a\r\nb"));
  I.ScrollSpeed = 3;
  I.SetLineSpacing(20);
  I.SetCursorPosS(0);
  I.SetCursorPosE(1);
  I.SetFontName(u"Arial");
  TVelImage Thumb(true);
  Thumb.SetSizeAndClear(2, 2, true);
  A.SetThumbnail(Thumb);
  A.SetBackgroundFileName(u"bg.png");
  const auto Bytes = Saved(A);
  // Every proper prefix of the stream, from zero bytes up to one byte short, must be refused.
  for (size_t N = 0; N < Bytes.size(); ++N) {
    TTextObjectList B(nullptr);
    EXPECT_FALSE(Load(B, std::vector<std::uint8_t>(Bytes.begin(), Bytes.begin() + std::ptrdiff_t(N)))) << N;
  }
  // A fixed seed makes the damaged streams the same on every run. Each round flips three random
  // bits. The load's result is not checked, because a flip can leave a stream that still loads;
  // the load only has to return.
  std::mt19937 Random(2718);
  for (int Round = 0; Round < 100; ++Round) {
    auto Damaged = Bytes;
    for (int Flip = 0; Flip < 3; ++Flip)
      Damaged[Random() % Damaged.size()] ^= std::uint8_t(1u << (Random() % 8));
    TTextObjectList B(nullptr);
    Load(B, Damaged);
  }
}

TEST_F(TextObjectListTest, LyingCountsAllocateNothing) {
  // Each stream claims far more than it holds; reading must stop without asking for the memory.
  const auto Head = TBytes{}.Magic().I32(3);
  // Appends an item count of 1 and the item's 56 fixed bytes, which stop just before the text's
  // length.
  auto Item = [](TBytes B) { return B.I32(1).F32(0).F32(0).F32(0).F32(0).F32(0).F32(1).F32(1).F32(0).F32(0).F32(0).F32(0).I32(0).I32(0).I32(0); };
  const std::vector<std::vector<std::uint8_t>> Streams = {
      TBytes(Head).I32(0).I32(0x7FFFFFFF).B,                      // item count
      Item(TBytes(Head).I32(0)).I32(0x7FFFFFFF).B,                // text length
      Item(TBytes(Head).I32(0)).Str(u"ab").I32(0x40000000).B,      // font name length
      TBytes(Head).I32(-1).U8('B').U8('M').I32(0x7FFFFFF0).I32(0).I32(54).B,  // thumbnail size
      TBytes(Head).I32(0).I32(0).F32(0).F32(0).F32(0).F32(0).F32(0).F32(1).F32(1).I32(0x7FFFFFFF).B,  // name
  };
  for (size_t I = 0; I < Streams.size(); ++I) {
    TTextObjectList L(nullptr);
    EXPECT_FALSE(Load(L, Streams[I])) << I;
  }
}

TEST_F(TextObjectListTest, ATextObjectAloneCarriesTextAndFormattingOnly) {
  auto Src = std::make_unique<TTextObject>(nullptr);
  Src->SetText(u"xy");
  Src->Segmented().AnsiCharFontInfo(1)->SetFontSize(40);
  Src->SetLineSpacing(50);
  TMemoryStream S;
  // With true, only the text and its unit records are written. The size below is exactly a string
  // and two 32-byte unit records.
  ASSERT_TRUE(Src->SaveToStream(&S, true));
  EXPECT_EQ(S.Size(), std::int64_t(TBytes{}.Str(u"xy").Unit(40).Unit().B.size()));
  S.SetPosition(0);
  TTextObject Dst(nullptr);
  Dst.SetFontSize(12);
  // Loading with true restores the text and its overrides, while Dst keeps its own settings: its
  // size stays 12 and its line spacing stays 0.
  ASSERT_TRUE(Dst.LoadFromStream(&S, true));
  EXPECT_EQ(Dst.Text(), u"xy");
  EXPECT_EQ(Dst.Segmented().AnsiCharFontInfo(1)->FontSize(), 40);
  EXPECT_EQ(Dst.FontSize(), 12);  // the object's own settings stay
  EXPECT_EQ(Dst.LineSpacing(), 0);
  EXPECT_FALSE(Dst.SaveToStream(nullptr, false));
  EXPECT_FALSE(Dst.LoadFromStream(nullptr, false));
}

TEST_F(TextObjectListTest, OutOfRangeCodesReadAsDefaults) {
  TTextObjectList A(nullptr);
  A.Add(u"a");
  auto Bytes = Saved(A);
  // After the item's 56 bytes: text (4 + 2), name (4 + 12), size, outline, styles, two colours, wrap.
  const size_t Settings = 22 + 4 + 4 + 4 + 56 + 6 + 16 + 4 + 4 + 1 + 4 + 4 + 1;
  Bytes[Settings] = 7;            // alignment
  Bytes[Settings + 1] = 9;        // vertical alignment
  Bytes[Settings + 2 + 4] = 0x20;  // gradient direction
  Bytes[Settings + 2 + 4 + 4 + 4 + 4 + 4] = 0x44;  // scroll
  // Codes past their type's range come back as left, top, tgdD2U and no scroll, rather than as the
  // written values.
  TTextObjectList B(nullptr);
  ASSERT_TRUE(Load(B, Bytes));
  EXPECT_EQ(B.Objects(0)->Alignment(), TAlignment::taLeftJustify);
  EXPECT_EQ(B.Objects(0)->AlignmentV(), TVerticalAlignment::taAlignTop);
  EXPECT_EQ(B.Objects(0)->GradientDir(), TTextGradientDir::tgdD2U);
  EXPECT_EQ(B.Objects(0)->Scroll(), TTextScrollType::taNone);
}

// --- Files

TEST_F(TextObjectListTest, SavingToAFileReplacesItOnlyWhenComplete) {
  const auto Dir = std::filesystem::temp_directory_path() / "vor-text-save";
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);
  const auto File = Dir / "list.tol";
  TTextObjectList A(nullptr), B(nullptr);
  Fill(A);
  // The file is created here, so the failed save below has an existing file to leave alone.
  ASSERT_TRUE(A.SaveToFile(File.u16string()));
  ASSERT_TRUE(B.LoadFromFile(File.u16string()));
  EXPECT_TRUE(B.IsSame(&A));

  // The new content cannot be written beside the file: the old file stays as it was.
  const auto Before = std::filesystem::file_size(File);
  // A directory occupying the name list.tol.saving makes the save fail. The old file's size and
  // its loadable content must stay the same.
  std::filesystem::create_directory(Dir / "list.tol.saving");
  TTextObjectList Other(nullptr);
  EXPECT_FALSE(Other.SaveToFile(File.u16string()));
  EXPECT_EQ(std::filesystem::file_size(File), Before);
  ASSERT_TRUE(B.LoadFromFile(File.u16string()));
  EXPECT_TRUE(B.IsSame(&A));

  // Both a folder that does not exist and a missing file are reported as failures.
  EXPECT_FALSE(A.SaveToFile((Dir / "no-such-folder" / "x.tol").u16string()));
  EXPECT_FALSE(B.LoadFromFile((Dir / "missing.tol").u16string()));
  std::filesystem::remove_all(Dir);
}

}  // namespace
