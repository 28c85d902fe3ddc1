#include "Fnc.h"

#include <gtest/gtest.h>

namespace {

TEST(ColorBytes, SwapsExchangeRedAndBlueAndClearTheTopByte) {
  struct TCase {
    std::uint32_t In, Out;
  };
  const TCase cases[] = {
      {0xFF112233u, 0x00332211u},
      {0x00000000u, 0x00000000u},
      {0x000000FFu, 0x00FF0000u},
      {0x80FF00FFu, 0x00FF00FFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RGBToBGR(c.In), c.Out) << std::hex << c.In;
    EXPECT_EQ(BGRToRGB(c.In), c.Out) << std::hex << c.In;
  }
}

TEST(ColorBytes, PackAndSplitAreInverse) {
  static_assert(PackColorBytes(1, 2, 3) == 0x030201u);
  static_assert(ColorByte2(PackColorBytes(1, 2, 3)) == 3);
  const std::uint32_t value = 0xA1B2C3D4u;
  EXPECT_EQ(ColorByte0(value), 0xD4);
  EXPECT_EQ(ColorByte1(value), 0xC3);
  EXPECT_EQ(ColorByte2(value), 0xB2);
  EXPECT_EQ(PackColorBytes(ColorByte0(value), ColorByte1(value), ColorByte2(value)), 0x00B2C3D4u);
}

}  // namespace
