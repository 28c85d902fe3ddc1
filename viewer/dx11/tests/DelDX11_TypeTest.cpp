// The four-float colour and the 32-bit colour blend.
#include "DelDX11_Fnc.h"
#include "DelDX11_Type.h"

#include <gtest/gtest.h>

namespace {

TEST(ColorRGBA, ConvertsBetweenTheThreeColourForms) {
  // In 0xFF102030 the top byte is alpha 0xFF, then red 0x10 = 16, green 0x20 and blue 0x30 = 48,
  // each scaled by 1/255; ColorVector.z holds the blue channel.
  const TColorRGBA c = TColorRGBA::Create(0xFF102030u);
  EXPECT_FLOAT_EQ(c.R, 16 * 0.003921568859368563f);
  EXPECT_FLOAT_EQ(c.ColorVector.z, 48 * 0.003921568859368563f);
  EXPECT_FLOAT_EQ(c.Alpha, 1.0f);
  EXPECT_EQ(c.ToColorDW(), 0xFF102030u);
  EXPECT_EQ(c.ToColor(), 0x00302010u);  // red in the lowest byte

  // 0xC0C0C0 is 192 in each channel, and 192/255 = 0.7529412; the alpha of 0 gives the zero top
  // byte in ToColorDW.
  const TColorRGBA silver = TColorRGBA::Create(TColor(0xC0C0C0), 0.0f);
  EXPECT_TRUE(silver == TColorRGBA::Create(0.7529412f, 0.7529412f, 0.7529412f, 0));
  EXPECT_EQ(silver.ToColor(), 0xC0C0C0u);
  EXPECT_EQ(silver.ToColorDW(), 0x00C0C0C0u);
}

TEST(ColorRGBA, RoundsHalvesToEvenAndWrapsOutOfRangeChannels) {
  // Traced: 0.5 * 255 = 127.5 rounds to the even 128; 1.5 * 255 = 382.5 rounds to the even 382,
  // whose low byte is 126, so the channel is not clamped to 255.
  EXPECT_EQ(TColorRGBA::Create(0.5f, 0.5f, 0.5f, 1).ToColorDW(), 0xFF808080u);  // 127.5 -> 128
  EXPECT_EQ(TColorRGBA::Create(1.5f, 0, 0, 0).ToColorDW(), 0x007E0000u);        // 382 keeps 126
  EXPECT_EQ(TColorRGBA::Create(-1.0f / 255, 0, 0, 0).ToColor(), 0x000000FFu);    // -1 keeps 255
}

TEST(ColorRGBA, EqualityIsTolerant) {
  EXPECT_TRUE(TColorRGBA::Create(0.5f, 0, 0, 1) == TColorRGBA::Create(0.50005f, 0, 0, 1));
  EXPECT_FALSE(TColorRGBA::Create(0.5f, 0, 0, 1) == TColorRGBA::Create(0.5f, 0, 0, 0.99f));
}

TEST(LerpColorDW, BlendsEachByteAndExtrapolatesWithWrap) {
  struct Case {
    std::uint32_t a, b;
    float rate;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0xFF000000u, 0xFFFFFFFFu, 0.5f, 0xFF808080u},   // 127.5 -> 128
      {0xFF000000u, 0xFFFFFFFFu, 0.25f, 0xFF404040u},  // 63.75 -> 64
      {0x12345678u, 0x9ABCDEF0u, 0.0f, 0x12345678u},
      {0x12345678u, 0x9ABCDEF0u, 1.0f, 0x9ABCDEF0u},
      {0x00000000u, 0x000000FFu, 2.0f, 0x000000FEu},   // 510 wraps to 254
      {0x00000002u, 0x00000001u, -1.0f, 0x00000003u},  // extrapolated below the first colour
  };
  // Each byte moves as a + rate * (b - a); for the last case, 2 + (-1) * (1 - 2) = 3.
  for (const Case& c : cases)
    EXPECT_EQ(LerpColorDW(c.a, c.b, c.rate), c.expected) << std::hex << c.a << " " << c.b << " " << c.rate;
}

}  // namespace
