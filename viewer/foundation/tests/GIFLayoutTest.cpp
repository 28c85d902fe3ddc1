// The GIF block reader: frames' places and sizes from their own descriptors, whatever colour
// tables and extensions lie between them, and files cut short or broken anywhere (run under the
// sanitizers, a read past the end fails too); the prefix of a file handed to a decoder.
#include "GIFLayout.h"

#include "GIFWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using TBytes = std::vector<std::uint8_t>;

const std::vector<std::uint32_t> kColours = {0x000000, 0xFF0000, 0x0000FF, 0x00FF00};

// A 4 x 2 screen: a whole-screen frame, then a 2 x 1 frame at (1, 1) with a colour table of its own.
TGIFTestFrame Screen() { return TGIFTestFrame{0, 0, 4, 2, TBytes(8, 1)}; }
TGIFTestFrame Small() {
  TGIFTestFrame f{1, 1, 2, 1, {2, 3}};
  f.LocalColours = true;
  return f;
}

// The file without its trailer.
TBytes Open(const TGIFWriter& Gif) {
  TBytes b = Gif.Bytes();
  b.pop_back();
  return b;
}

TBytes operator+(TBytes A, const TBytes& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The screen with its first frame, no trailer; and the second frame's blocks alone.
const TBytes& Head() {
  static const TBytes head = Open(TGIFWriter(4, 2, kColours).Frame(Screen()));
  return head;
}
const TBytes& SmallBlocks() {
  static const TBytes blocks = [] {
    const TBytes both = Open(TGIFWriter(4, 2, kColours).Frame(Screen()).Frame(Small()));
    return TBytes(both.begin() + std::ptrdiff_t(Head().size()), both.end());
  }();
  return blocks;
}
const TBytes kTrailer = {0x3B};

TEST(GIFLayoutTest, FramesAreReadFromTheirOwnDescriptors) {
  const TBytes file = Head() + SmallBlocks() + kTrailer;
  TGIFLayout layout;
  ASSERT_TRUE(ReadGIFLayout(file.data(), file.size(), layout));
  EXPECT_TRUE(layout.Complete);
  EXPECT_EQ(layout.Width, 4);
  EXPECT_EQ(layout.Height, 2);
  ASSERT_EQ(layout.Frames.size(), 2u);
  const TGIFFrameExtent& a = layout.Frames[0];
  const TGIFFrameExtent& b = layout.Frames[1];
  EXPECT_EQ((std::vector<int>{a.Left, a.Top, a.Width, a.Height}), (std::vector<int>{0, 0, 4, 2}));
  EXPECT_EQ((std::vector<int>{b.Left, b.Top, b.Width, b.Height}), (std::vector<int>{1, 1, 2, 1}));
  EXPECT_EQ(a.End, Head().size());
  EXPECT_EQ(b.End, file.size() - 1);
}

// Every length short of the whole file: the frames whose blocks end within it are listed, the file
// is not complete, and nothing beyond the length is read.
TEST(GIFLayoutTest, AFileCutShortAnywhereListsTheFramesBeforeTheCut) {
  const TBytes file = Head() + SmallBlocks() + kTrailer;
  constexpr std::size_t kScreenEnd = 13;  // header and logical screen descriptor
  for (std::size_t n = 0; n < file.size(); ++n) {
    SCOPED_TRACE(n);
    const TBytes cut(file.begin(), file.begin() + std::ptrdiff_t(n));  // its own block: a read past it shows
    TGIFLayout layout;
    EXPECT_EQ(ReadGIFLayout(cut.data(), cut.size(), layout), n >= kScreenEnd);
    EXPECT_FALSE(layout.Complete);
    const std::size_t whole = n >= file.size() - 1 ? 2 : n >= Head().size() ? 1 : 0;
    EXPECT_EQ(layout.Frames.size(), whole);
  }
}

TEST(GIFLayoutTest, BrokenAndUnusualFiles) {
  const auto word = [](int V) { return TBytes{std::uint8_t(V), std::uint8_t(V >> 8)}; };
  // A screen of W x H, without a colour table unless Flags say so.
  const auto screen = [&](int W, int H, std::uint8_t Flags = 0) {
    return TBytes{'G', 'I', 'F', '8', '9', 'a'} + word(W) + word(H) + TBytes{Flags, 0, 0};
  };
  // A frame of W x H at (0, 0) with Flags, its code size and no pixel data.
  const auto frame = [&](int W, int H, std::uint8_t Flags) {
    return TBytes{0x2C} + word(0) + word(0) + word(W) + word(H) + TBytes{Flags, 2, 0};
  };
  const TBytes comment = {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0};
  const TBytes loop = TBytes{0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  struct Case {
    const char* Name;
    TBytes File;
    bool IsGIF, Complete;
    std::vector<int> Sizes;  // each frame's width and height
  };
  // The signature's version: 87a is a GIF too, anything else is not.
  const auto version = [&](char V) {
    TBytes file = screen(1, 1) + frame(1, 1, 0) + kTrailer;
    file[4] = std::uint8_t(V);
    return file;
  };
  const Case cases[] = {
      {"another signature", version('8'), false, false, {}},
      {"the older version", version('7'), true, true, {1, 1}},
      {"a global colour table past the end", screen(1, 1, 0x87) + frame(1, 1, 0) + kTrailer, true, false, {}},
      {"the largest sizes a descriptor holds", screen(1, 1) + frame(65535, 65535, 0) + kTrailer, true, true,
       {65535, 65535}},
      {"a frame of no pixels and no data", screen(1, 1) + frame(0, 0, 0) + kTrailer, true, true, {0, 0}},
      {"a comment and a loop count between frames",
       screen(1, 1) + loop + frame(1, 1, 0) + comment + frame(2, 2, 0) + kTrailer, true, true, {1, 1, 2, 2}},
      {"a local colour table past the end", screen(1, 1) + frame(1, 1, 0x87), true, false, {}},
      {"a sub-block longer than what is left", Head() + TBytes{0x21, 0xFE, 16, 'a', 'b'}, true, false, {4, 2}},
      {"an extension without its label", Head() + TBytes{0x21}, true, false, {4, 2}},
      {"an unknown block between frames", Head() + TBytes{0x99} + SmallBlocks() + kTrailer, true, false, {4, 2}},
      {"bytes after the trailer", Head() + kTrailer + SmallBlocks(), true, true, {4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TGIFLayout layout;
    EXPECT_EQ(ReadGIFLayout(c.File.data(), c.File.size(), layout), c.IsGIF);
    EXPECT_EQ(layout.Complete, c.Complete);
    std::vector<int> sizes;
    for (const TGIFFrameExtent& f : layout.Frames)
      sizes.insert(sizes.end(), {f.Width, f.Height});
    EXPECT_EQ(sizes, c.Sizes);
  }
}

// The prefix handed to a decoder is a whole GIF of the first frames only.
TEST(GIFLayoutTest, APrefixIsAWholeFileOfTheFirstFrames) {
  const TBytes file = Head() + SmallBlocks() + kTrailer;
  TGIFLayout layout;
  ASSERT_TRUE(ReadGIFLayout(file.data(), file.size(), layout));
  EXPECT_EQ(GIFPrefix(file.data(), layout, 0), TBytes{});
  EXPECT_EQ(GIFPrefix(file.data(), layout, 1), Head() + kTrailer);
  EXPECT_EQ(GIFPrefix(file.data(), layout, 5), file);
}

}  // namespace
