/*
 * Checks that TColorRGB converts to and from a packed colour, compares all three bytes, and stores
 * blue first.
 */
#include "Fnc_Init.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

TEST(ColorRGB, TakesBlueFromTheThirdByteAndRedFromTheLowest) {
  const TColorRGB c = TColorRGB::CreateByColor(0x00112233u);
  EXPECT_EQ(c.B, 0x11);
  EXPECT_EQ(c.G, 0x22);
  EXPECT_EQ(c.R, 0x33);
  EXPECT_EQ(c.ToColor(), 0x00112233u);
  // A system colour value keeps only its three low bytes.
  TColorRGB sys{};
  // The top byte 0xFF is dropped, leaving only 0x0F.
  sys.InitByColor(0xFF00000Fu);
  EXPECT_EQ(sys.ToColor(), 0x0000000Fu);
}

TEST(ColorRGB, ComparesAllThreeBytesExactlyAndIsLaidOutBlueFirst) {
  const TColorRGB a{1, 2, 3};
  EXPECT_EQ(a, (TColorRGB{1, 2, 3}));
  EXPECT_NE(a, (TColorRGB{1, 2, 4}));
  EXPECT_EQ(offsetof(TColorRGB, B), 0u);
  EXPECT_EQ(offsetof(TColorRGB, R), 2u);
}

}  // namespace
