#pragma once
// The kinds of an input source. The ordinals are stored in settings records: never reorder them.

enum TVelInputSourceType {
  stNone,
  stNDI,
  stImage,
  stColor,
  stVideo,
  stDeckLink,
  stWebCam,
  stScreenCapture,
  stWGC,
  stText,
  stSequenceImages,
  stSRT
};

inline constexpr int kVelInputSourceTypeCount = stSRT + 1;
