// The TGA codec: header fields, pixel layouts, run-length packets both ways; its stored form and
// its place in the picture format table.
#include "TargaImage.h"

#include "Classes.h"
#include "Graphics.h"

#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace {

using fixtures::TBytes;

// An 18-byte header followed by Pixels.
TBytes Tga(std::uint8_t Type, int W, int H, int Bits, std::uint8_t Descriptor, const TBytes& Pixels) {
  TBytes f = {0, 0, Type, 0, 0, 0, 0, 0, 0, 0, 0, 0, std::uint8_t(W), std::uint8_t(W >> 8), std::uint8_t(H),
              std::uint8_t(H >> 8), std::uint8_t(Bits), Descriptor};
  f.resize(18 + Pixels.size());
  std::copy(Pixels.begin(), Pixels.end(), f.begin() + 18);
  return f;
}

std::uint32_t Pixel(const TDIB32& D, int X, int Y) { return D.GetPixel(X, Y) & 0xFFFFFF; }

TEST(Targa, RowOrderFollowsTheDescriptor) {
  // Two rows of one 24-bit pixel: file row 0 is blue, row 1 red.
  const TBytes rows = {255, 0, 0, 0, 0, 255};
  struct TCase { std::uint8_t Descriptor; bool FirstRowOnTop; } cases[] = {{0, false}, {0x20, true}, {0x10, true}};
  for (auto& c : cases) {
    TTarga t;
    const TBytes f = Tga(2, 1, 2, 24, c.Descriptor, rows);
    ASSERT_TRUE(t.LoadFromBuffer(f.data(), f.size()));
    EXPECT_EQ(Pixel(t.Bitmap(), 0, c.FirstRowOnTop ? 0 : 1), 0x0000FFu) << int(c.Descriptor);
    EXPECT_EQ(t.ColorDepth(), TTargaColorDepthType::cd24bit);
    EXPECT_EQ(t.TargaType(), TTargaType::ttTrueColorImage);
    EXPECT_FALSE(t.IncludeAlphaChannel());
    EXPECT_EQ(Pixel(t.AlphaChannel(), 0, 0), 0xFFFFFFu);  // no alpha: stays white
  }
}

TEST(Targa, PixelDepths) {
  TTarga t;
  // 32 bits: alpha 0x80 becomes grey 0x808080 in AlphaChannel; Bitmap's fourth byte not written.
  TBytes f = Tga(2, 1, 1, 32, 8, {1, 2, 3, 0x80});
  ASSERT_TRUE(t.LoadFromBuffer(f.data(), f.size()));
  EXPECT_EQ(t.Bitmap().GetPixel(0, 0), 0x030201u);
  EXPECT_EQ(Pixel(t.AlphaChannel(), 0, 0), 0x808080u);
  EXPECT_TRUE(t.IncludeAlphaChannel());
  // 16 bits: 0x7FFF gives 248 in every channel.
  f = Tga(2, 1, 1, 16, 0, {0xFF, 0x7F});
  ASSERT_TRUE(t.LoadFromBuffer(f.data(), f.size()));
  EXPECT_EQ(Pixel(t.Bitmap(), 0, 0), 0xF8F8F8u);
  EXPECT_EQ(t.ColorDepth(), TTargaColorDepthType::cd16bit);
  // Colour map of 16-bit entries, an index beyond it gives black.
  f = {0, 1, 1, 0, 0, 2, 0, 16, 0, 0, 0, 0, 3, 0, 1, 0, 8, 0x20, 0x1F, 0x00, 0x00, 0x7C, 1, 0, 9};
  ASSERT_TRUE(t.LoadFromBuffer(f.data(), f.size()));
  EXPECT_EQ(Pixel(t.Bitmap(), 0, 0), 0xF80000u);
  EXPECT_EQ(Pixel(t.Bitmap(), 1, 0), 0x0000F8u);
  EXPECT_EQ(Pixel(t.Bitmap(), 2, 0), 0u);
  // Refused: an unread depth or type, no size, a size the data cannot describe; the object keeps
  // what it had.
  const TBytes refused[] = {Tga(2, 1, 1, 15, 0, {0, 0}), Tga(1, 1, 1, 16, 0, {0, 0}), Tga(0, 4, 4, 24, 0, {}),
                            Tga(2, 0, 5, 24, 0, {}), Tga(10, 65535, 65535, 24, 0, {0x80, 1, 2, 3})};
  for (auto& r : refused)
    EXPECT_FALSE(t.LoadFromBuffer(r.data(), r.size()));
  EXPECT_EQ(t.Width(), 3);
}

TEST(Targa, RunLengthDecoding) {
  // 0x82: a run of three; 0x01: two raw pixels; five pixels in all.
  const TBytes f = Tga(11, 5, 1, 8, 0, {0x82, 7, 0x01, 8, 9, 0xEE});
  TTarga t;
  std::size_t used = 0;
  ASSERT_TRUE(t.LoadFromBuffer(f.data(), f.size(), &used));
  EXPECT_EQ(used, f.size() - 1);  // just after the last packet
  const std::uint32_t want[] = {0x070707, 0x070707, 0x070707, 0x080808, 0x090909};
  for (int x = 0; x < 5; ++x)
    EXPECT_EQ(Pixel(t.Bitmap(), x, 0), want[x]);
  // A stream is left just after the image.
  std::istringstream in(std::string(f.begin(), f.end()));
  ASSERT_TRUE(t.LoadFromStream(in));
  EXPECT_EQ(in.tellg(), std::streampos(f.size() - 1));
  // Cut short: what is there is decoded, the rest stays white.
  const TBytes cut(f.begin(), f.begin() + 21);
  ASSERT_TRUE(t.LoadFromBuffer(cut.data(), cut.size()));
  EXPECT_EQ(Pixel(t.Bitmap(), 2, 0), 0x070707u);
  EXPECT_EQ(Pixel(t.Bitmap(), 3, 0), 0xFFFFFFu);
}

// Encodes one row of 24-bit pixels (given as one value per pixel) and returns the packet bytes.
TBytes EncodeRow(const std::vector<std::uint8_t>& Values) {
  TDIB32 row;
  EXPECT_TRUE(row.SetSize(int(Values.size()), 1, 0));
  for (std::size_t i = 0; i < Values.size(); ++i)
    row.Buffer()[4 * i] = row.Buffer()[4 * i + 1] = row.Buffer()[4 * i + 2] = Values[i];
  TTarga t;
  t.SetBitmap(row);
  t.SetTargaType(TTargaType::ttRLETrueColorImage);
  const TBytes file = t.SaveToBuffer();
  EXPECT_EQ(file[2], 10);
  EXPECT_EQ(file[16], 24);
  return TBytes(file.begin() + 18, file.end());
}

// Packet headers of an encoded row.
std::vector<int> Headers(const TBytes& Packets) {
  std::vector<int> h;
  for (std::size_t i = 0; i < Packets.size();) {
    h.push_back(Packets[i]);
    i += 1 + 3 * ((Packets[i] & 128) ? 1 : (Packets[i] & 127) + 1);
  }
  return h;
}

TEST(Targa, RunLengthEncoding) {
  EXPECT_EQ(Headers(EncodeRow(std::vector<std::uint8_t>(300, 5))), (std::vector<int>{255, 255, 128 + 43}));
  std::vector<std::uint8_t> distinct(130);
  for (int i = 0; i < 130; ++i)
    distinct[i] = std::uint8_t(i);
  EXPECT_EQ(Headers(EncodeRow(distinct)), (std::vector<int>{127, 1}));
  EXPECT_EQ(EncodeRow({1, 1, 2}), (TBytes{0x81, 1, 1, 1, 0x00, 2, 2, 2}));
  EXPECT_EQ(Headers(EncodeRow({1, 2, 3, 3, 3, 4})), (std::vector<int>{1, 130, 0}));
  // Whatever the row, decoding the encoding gives the row back.
  std::vector<std::uint8_t> mixed;
  for (int i = 0; i < 500; ++i)
    mixed.push_back(std::uint8_t((i * i / 37) % 5));
  TDIB32 row;
  ASSERT_TRUE(row.SetSize(500, 2, 0));
  for (int i = 0; i < 1000; ++i)
    row.Buffer()[4 * i] = row.Buffer()[4 * i + 1] = row.Buffer()[4 * i + 2] = mixed[i % 500];
  TTarga t;
  t.SetBitmap(row);
  t.SetTargaType(TTargaType::ttRLETrueColorImage);
  const TBytes file = t.SaveToBuffer();
  TTarga back;
  ASSERT_TRUE(back.LoadFromBuffer(file.data(), file.size()));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 500; ++x)
      ASSERT_EQ(Pixel(back.Bitmap(), x, y), Pixel(row, x, y)) << x;
}

TEST(Targa, SavedDepthFollowsTheFileRead) {
  struct TCase { const char* Fixture; int Type, Bits; } cases[] = {
    {"tga24-rle.tga", 10, 24}, {"tga32-rle.tga", 10, 24}, {"tga32.tga", 2, 32},
    {"tga8-map.tga", 2, 24}, {"tga8-grey-rle.tga", 10, 24}, {"tga24.tga", 2, 24},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Fixture);
    const auto fx = fixtures::List(c.Fixture).at(0);
    const TBytes file = fx.File();
    TTarga t;
    ASSERT_TRUE(t.LoadFromBuffer(file.data(), file.size()));
    const TBytes saved = t.SaveToBuffer();
    ASSERT_GE(saved.size(), 18u);
    EXPECT_EQ(saved[2], c.Type == 10 && std::string(c.Fixture).find("grey") != std::string::npos ? 2 : c.Type);
    EXPECT_EQ(saved[16], c.Bits);
    TTarga back;
    ASSERT_TRUE(back.LoadFromBuffer(saved.data(), saved.size()));
    for (int y = 0; y < fx.Height; ++y)
      for (int x = 0; x < fx.Width; ++x)
        ASSERT_EQ(Pixel(back.Bitmap(), x, y), Pixel(t.Bitmap(), x, y));
  }
  // A fresh object writes an uncompressed 24-bit file.
  TTarga fresh;
  EXPECT_EQ(fresh.SaveToBuffer()[16], 24);
}

TEST(Targa, ClipboardBlockAndAssign) {
  const TBytes file = fixtures::List("tga32.tga").at(0).File();
  TTarga a, b;
  ASSERT_TRUE(a.LoadFromBuffer(file.data(), file.size()));
  const TBytes block = a.SaveToClipboardFormat();
  const TBytes saved = a.SaveToBuffer();
  ASSERT_EQ(block.size(), saved.size() + 4);
  EXPECT_EQ(block[0] | block[1] << 8 | block[2] << 16, int(saved.size()));
  EXPECT_FALSE(b.LoadFromClipboardFormat(8, block.data(), block.size()));
  ASSERT_TRUE(b.LoadFromClipboardFormat(TTarga::ClipboardFormat, block.data(), block.size()));
  EXPECT_EQ(Pixel(b.AlphaChannel(), 3, 4), Pixel(a.AlphaChannel(), 3, 4));

  TTarga c;
  const TBytes small = Tga(2, 1, 1, 24, 0, {1, 2, 3});
  ASSERT_TRUE(c.LoadFromBuffer(small.data(), small.size()));
  int changes = 0;
  c.OnChange = [&](TTarga*) { ++changes; };
  c.Assign(a);
  EXPECT_EQ(c.Bitmap().Width(), a.Bitmap().Width());
  EXPECT_EQ(c.Width(), 1);  // still the header it decoded
}

// The stored form: a length byte, the class name, the picture.
TBytes Stored(const std::string& Name, const TBytes& Picture) {
  TBytes s(1 + Name.size() + Picture.size());
  s[0] = std::uint8_t(Name.size());
  std::copy(Picture.begin(), Picture.end(), std::copy(Name.begin(), Name.end(), s.begin() + 1));
  return s;
}

// Every pixel of Bitmap and AlphaChannel equal (colour bytes only).
void ExpectSamePicture(const TTarga& A, const TTarga& B) {
  ASSERT_EQ(A.Bitmap().Width(), B.Bitmap().Width());
  ASSERT_EQ(A.Bitmap().Height(), B.Bitmap().Height());
  for (int y = 0; y < A.Bitmap().Height(); ++y)
    for (int x = 0; x < A.Bitmap().Width(); ++x) {
      ASSERT_EQ(Pixel(A.Bitmap(), x, y), Pixel(B.Bitmap(), x, y)) << x << "," << y;
      ASSERT_EQ(Pixel(A.AlphaChannel(), x, y), Pixel(B.AlphaChannel(), x, y)) << x << "," << y;
    }
}

TEST(Targa, StoredFormRoundTripsThroughTheDataProperty) {
  const TBytes file = fixtures::List("tga24-rle.tga").at(0).File();
  TTarga t;
  ASSERT_TRUE(t.LoadFromBuffer(file.data(), file.size()));
  TBinaryPropertyWriter writer;
  t.DefineProperties(writer);
  ASSERT_EQ(writer.Properties.count("Data"), 1u);
  const TBytes& data = writer.Properties["Data"];
  ASSERT_GT(data.size(), 7u + 18u);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 7), "\x06TTarga");
  // Written as raw 32-bit, and the object keeps that choice for its next save.
  EXPECT_EQ(data[7 + 2], 2);
  EXPECT_EQ(data[7 + 16], 32);
  EXPECT_EQ(t.TargaType(), TTargaType::ttTrueColorImage);

  TTarga back;
  TBinaryPropertyReader reader(writer.Properties);
  back.DefineProperties(reader);
  EXPECT_EQ(reader.Read, 1);
  ExpectSamePicture(t, back);
  EXPECT_EQ(back.Width(), t.Width());

  // What is stored: nothing for an empty picture or one equal to its ancestor.
  TTarga empty, same, other;
  TBinaryPropertyReader sameReader(writer.Properties);  // the ancestor as stored: it saves the same bytes
  same.DefineProperties(sameReader);
  const TBytes small = Tga(2, 1, 1, 24, 0, {1, 2, 3});
  ASSERT_TRUE(other.LoadFromBuffer(small.data(), small.size()));
  TObject notAPicture;
  struct TCase {
    const char* Name;
    TTarga* Picture;
    TObject* Ancestor;
    bool Stored;
  } cases[] = {{"empty, no ancestor", &empty, nullptr, false},
               {"equal ancestor", &t, &same, false},
               {"other ancestor", &t, &other, true},
               {"ancestor of another class", &t, &notAPicture, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBinaryPropertyWriter w;
    w.Ancestor = c.Ancestor;
    c.Picture->DefineProperties(w);
    EXPECT_EQ(w.Properties.count("Data"), c.Stored ? 1u : 0u);
  }
}

TEST(Targa, StoredFormReadsABitmapAfterTheName) {
  TDIB32 pixels;
  ASSERT_TRUE(pixels.SetSize(3, 2, 0));
  for (int i = 0; i < 6; ++i)
    reinterpret_cast<std::uint32_t*>(pixels.Buffer())[i] = 0xFF000000u | std::uint32_t(i * 0x102030);
  const TBytes bmp = EncodeBMP32(pixels);
  TBytes stored = Stored("TTarga", bmp);
  stored.push_back(0x55);  // whatever follows the picture stays in the stream
  TMemoryStream stream(stored);
  TTarga t;
  int changes = 0;
  t.OnChange = [&](TTarga*) { ++changes; };
  ASSERT_TRUE(t.ReadData(stream));
  EXPECT_EQ(stream.Position(), std::int64_t(stored.size() - 1));
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(t.Bitmap().Width(), 3);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(Pixel(t.Bitmap(), i % 3, i / 3), std::uint32_t(i * 0x102030) & 0xFFFFFF) << i;
}

TEST(Targa, StoredFormRefusesCutOrLyingData) {
  const TBytes tga = Tga(2, 2, 2, 24, 0, TBytes(12, 0x40));
  TDIB32 pixels;
  ASSERT_TRUE(pixels.SetSize(2, 2, 0));
  const TBytes bmp = EncodeBMP32(pixels);
  auto withSize = [](TBytes B, std::uint32_t Size) {
    for (int i = 0; i < 4; ++i)
      B[2 + i] = std::uint8_t(Size >> (8 * i));
    return B;
  };
  const TBytes tgaCut(tga.begin(), tga.end() - 1);
  const TBytes bmpCut(bmp.begin(), bmp.end() - 1);
  TBytes tooLong = Stored(std::string(64, 'T'), tga);
  TBytes nameCut = {10, 'T', 'T', 'a'};
  struct TCase {
    const char* Name;
    TBytes Data;
  } cases[] = {
      {"nothing", {}},
      {"name longer than 63", tooLong},
      {"name cut short", nameCut},
      {"name only", Stored("TTarga", {})},
      {"TGA cut before its last pixel", Stored("TTarga", tgaCut)},
      {"TGA header larger than its pixels", Stored("TTarga", Tga(2, 200, 200, 24, 0, TBytes(12, 0x40)))},
      {"bitmap cut short", Stored("TTarga", bmpCut)},
      {"bitmap claiming more than the stream", Stored("TTarga", withSize(bmp, std::uint32_t(bmp.size() + 1)))},
      {"bitmap claiming less than a header", Stored("TTarga", withSize(bmp, 13))},
      {"bitmap claiming 4 GiB", Stored("TTarga", withSize(bmp, 0xFFFFFFFFu))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTarga t;
    const TBytes kept = Tga(2, 1, 1, 24, 0, {7, 8, 9});
    ASSERT_TRUE(t.LoadFromBuffer(kept.data(), kept.size()));
    TMemoryStream stream(c.Data);
    EXPECT_FALSE(t.ReadData(stream));
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(Pixel(t.Bitmap(), 0, 0), 0x090807u);  // the picture it had
    EXPECT_EQ(t.Width(), 1);
  }
  // The same bytes whole are read.
  for (const TBytes& whole : {tga, bmp}) {
    TTarga t;
    TMemoryStream stream(Stored("TTarga", whole));
    EXPECT_TRUE(t.ReadData(stream));
  }
}

TEST(Targa, FormatTableHoldsTheFormatWhileRegistered) {
  // Registered at start-up.
  const auto byName = TPicture::FindFileFormat("tga");
  ASSERT_TRUE(byName.has_value());
  EXPECT_EQ(byName->ClassName, "TTarga");
  EXPECT_TRUE(TPicture::FindFileFormat(".TGA").has_value());
  EXPECT_EQ(TPicture::FileFormatDescription("tga"), "Targa Image File");
  ASSERT_TRUE(TPicture::FindClipboardFormat(20).has_value());
  EXPECT_FALSE(TPicture::FindFileFormat("tg").has_value());

  // The picture loads files and clipboard blocks through the table.
  const auto fx = fixtures::List("tga32.tga").at(0);
  TPicture picture;
  ASSERT_TRUE(picture.LoadFromFile(fixtures::Dir() + fx.Name));
  ASSERT_NE(picture.Graphic(), nullptr);
  EXPECT_EQ(picture.Graphic()->ClassName(), "TTarga");
  EXPECT_EQ(picture.Graphic()->Width(), fx.Width);
  picture.Graphic()->SetWidth(1);  // the size follows the pixels
  EXPECT_EQ(picture.Graphic()->Width(), fx.Width);
  const TBytes block = static_cast<TTarga*>(picture.Graphic())->SaveToClipboardFormat();
  TPicture pasted;
  ASSERT_TRUE(pasted.LoadFromClipboardFormat(20, block.data(), block.size()));
  EXPECT_EQ(pasted.Graphic()->Height(), fx.Height);
  std::filesystem::create_directories("saved");
  ASSERT_TRUE(pasted.SaveToFile("saved/picture.tga"));
  TPicture again;
  ASSERT_TRUE(again.LoadFromFile("saved/picture.tga"));
  ExpectSamePicture(*static_cast<TTarga*>(pasted.Graphic()), *static_cast<TTarga*>(again.Graphic()));

  // Removed (as at exit): neither the extension nor the clipboard format is known.
  TTarga::UnregisterFormat();
  EXPECT_FALSE(TPicture::FindFileFormat("tga").has_value());
  EXPECT_FALSE(TPicture::FindClipboardFormat(20).has_value());
  EXPECT_EQ(TPicture::FileFormatDescription("tga"), "");
  TPicture refused;
  EXPECT_FALSE(refused.LoadFromFile(fixtures::Dir() + fx.Name));
  EXPECT_FALSE(refused.LoadFromClipboardFormat(20, block.data(), block.size()));
  EXPECT_EQ(refused.Graphic(), nullptr);
  TTarga::RegisterFormat();
  EXPECT_TRUE(TPicture::FindFileFormat("tga").has_value());
}

}  // namespace
