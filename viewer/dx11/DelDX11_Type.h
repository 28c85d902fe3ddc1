#pragma once
// Value types of the Direct3D engine that need no Direct3D: the four-float colour.

#include "Fnc_Init.h"
#include "VelMath.h"

#include <cstdint>

// A colour as four floats in 0..1, red first: the layout Direct3D clears with. The same memory is
// also an array, a TVector4 (x red .. w alpha) or a TVector3 of red, green, blue plus Alpha.
struct TColorRGBA {
  union {
    struct { float R, G, B, A; };
    float ColorArray[4];
    TVector4 ColorVector;
    struct {
      TVector3 ColorRGB;
      float Alpha;
    };
  };

  static TColorRGBA Create(float _R, float _G, float _B, float _A) { return TColorRGBA{{{_R, _G, _B, _A}}}; }
  // From a platform colour ($00BBGGRR) taken as it is (system-colour values are not resolved).
  static TColorRGBA Create(TColor Color, float _Alpha);
  // From a 32-bit $AARRGGBB value.
  static TColorRGBA Create(std::uint32_t ColorDW);

  // $00BBGGRR, alpha dropped. Each channel is Round(c x 255) with only its low byte kept, so values
  // outside 0..1 wrap (1.5 gives 382, kept as 126) rather than saturate.
  TColor ToColor() const;
  // $AARRGGBB, channels as in ToColor.
  std::uint32_t ToColorDW() const;
};
static_assert(sizeof(TColorRGBA) == 16);

// All four channels the same within the vector tolerance.
bool operator==(const TColorRGBA& A, const TColorRGBA& B);
