/*
 * Standalone helpers for the viewer: colour byte swaps, file-name splitting and backup renaming,
 * number parsing and natural sorting, a dotted IPv4 check, whole-bitmap pixel edits and copies,
 * linear audio resampling to stereo 16-bit, and a wrapping millisecond tick. The bitmap edits
 * share ForEachPixel32, which locks the canvas and refuses anything but 32-bit pixels. SortNatural
 * sorts through NaturalCompare, which reads numbers with StrToIntDef. Failures come back as false,
 * an empty string or a caller-supplied default.
 */
#include "Fnc.h"

#include "Graphics.h"
#include "MoveFast.h"
#include "StringList.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

// Swaps the first and third colour bytes and keeps the middle one; the same swap serves both
// directions, so BGRToRGB simply calls it.
std::uint32_t RGBToBGR(std::uint32_t Color) {
  return PackColorBytes(ColorByte2(Color), ColorByte1(Color), ColorByte0(Color));
}

std::uint32_t BGRToRGB(std::uint32_t Color) {
  return RGBToBGR(Color);
}

// ------------------------------------------------------------------------------------ file names

namespace {

// The name part of a path: what follows the last folder or drive delimiter.
std::u16string NamePart(const std::u16string& FileName) {
  // The colon counts as a delimiter, so a drive prefix such as C:name splits after the colon.
  const auto cut = FileName.find_last_of(u"\\/:");
  return cut == std::u16string::npos ? FileName : FileName.substr(cut + 1);
}

}  // namespace

// A dot at index 0 is kept, so .config keeps its whole name, while a.b.c becomes a.b.
std::u16string ExtractFileNameOnly(const std::u16string& FileName) {
  std::u16string name = NamePart(FileName);
  const auto dot = name.rfind(u'.');
  if (dot != std::u16string::npos && dot > 0)
    name.resize(dot);
  return name;
}

// Unlike ExtractFileNameOnly, a leading dot counts here, so .config gives config. A name without a
// dot gives an empty string.
std::u16string ExtractFileExtNoDot(const std::u16string& FileName) {
  const std::u16string name = NamePart(FileName);
  const auto dot = name.rfind(u'.');
  return dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
}

// dir/report.txt is renamed to dir/report.~txt. Only an existing regular file is moved, and an
// empty result means nothing was renamed.
std::u16string MakeBackupFile(const std::u16string& FileName) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(FileName), ec))
    return {};
  // The folder keeps its trailing delimiter, because only the name part is cut off.
  const std::u16string folder = FileName.substr(0, FileName.size() - NamePart(FileName).size());
  const std::u16string backup = folder + ExtractFileNameOnly(FileName) + u".~" + ExtractFileExtNoDot(FileName);
  return RenameFileReplacing(FileName, backup) ? backup : std::u16string();
}

#ifndef _WIN32
// rename(2) replaces the target in one step.
bool RenameFileReplacing(const std::u16string& From, const std::u16string& To) {
  // Converts both names to UTF-8 for the C call. It returns false when the source is missing or
  // the target lies on another file system.
  return std::rename(Utf16ToUtf8(From).c_str(), Utf16ToUtf8(To).c_str()) == 0;
}
#endif

std::u16string GetVideoFileFilter(bool IncludeTS) {
  std::u16string filter = u"*.avi;*.mpg;*.mpeg;*.mp4;*.wmv;*.mov;*.mkv;*.divx";
  if (IncludeTS)
    filter += u";*.ts;*.tp";
  return filter;
}

// ---------------------------------------------------------------------------- text, numbers, memory

int Sign(float X) { return (X > 0) - (X < 0); }

// Reads only the first run of digits, and a minus sign before it is ignored: v-12b7 gives 12. Past
// 32 bits the value wraps, so 3000000000 comes back as -1294967296.
std::int32_t ExtractFirstNumber(const std::u16string& S, std::int32_t Default) {
  auto digit = std::find_if(S.begin(), S.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  if (digit == S.end())
    return Default;
  std::uint32_t value = 0;  // unsigned: the value wraps like the 32-bit register it was made for
  for (; digit != S.end() && *digit >= u'0' && *digit <= u'9'; ++digit)
    value = value * 10 + static_cast<std::uint32_t>(*digit - u'0');
  return static_cast<std::int32_t>(value);
}

// Writes exactly Len bytes: the string's first Len bytes padded with zeros. A string of Len or
// more bytes leaves no terminating zero. Len <= 0 writes nothing and still returns true.
bool StrToFixedBuffer(void* Dest, const std::string& S, int Len) {
  if (!Dest)
    return false;
  if (Len > 0) {
    std::memset(Dest, 0, static_cast<std::size_t>(Len));
    std::memcpy(Dest, S.data(), std::min(S.size(), static_cast<std::size_t>(Len)));
  }
  return true;
}

// Zero or negative sizes give null without calling calloc; other blocks come from calloc and are
// released with free.
void* AllocZeroed(std::ptrdiff_t Size) {
  return Size > 0 ? std::calloc(1, static_cast<std::size_t>(Size)) : nullptr;
}

TMethod MakeMethod(void* Code, void* Data) { return TMethod{Code, Data}; }

// With Whole, Inner must lie entirely inside Outer. Otherwise the test is overlap with touching
// edges counted: {0,0,10,10} and {10,10,20,20} overlap.
bool RectContains(const TRect& Inner, const TRect& Outer, bool Whole) {
  if (Whole)
    return Inner.Left >= Outer.Left && Inner.Top >= Outer.Top && Inner.Right <= Outer.Right &&
           Inner.Bottom <= Outer.Bottom;
  return Inner.Right >= Outer.Left && Inner.Bottom >= Outer.Top && Inner.Left <= Outer.Right &&
         Inner.Top <= Outer.Bottom;
}

bool IsValidIPv4(const std::u16string& S) {
  int parts = 0, sum = 0;
  std::size_t start = 0;
  for (;;) {
    // For the last part find returns npos, which min turns into the end of the string.
    const std::size_t end = std::min(S.find(u'.', start), S.size());
    const std::size_t length = end - start;
    // 1 to 3 digits, no leading zero (an address parser could read 010 as octal 8).
    if (length < 1 || length > 3 || (length > 1 && S[start] == u'0'))
      return false;
    int value = 0;
    for (std::size_t i = start; i < end; ++i) {
      if (S[i] < u'0' || S[i] > u'9')
        return false;
      value = value * 10 + (S[i] - u'0');
    }
    if (value > 255 || ++parts > 4)
      return false;
    sum += value;
    if (end == S.size())
      break;
    start = end + 1;
  }
  return parts == 4 && sum > 0;
}

// --------------------------------------------------------------------------------------- bitmaps

namespace {

// Calls Change for every pixel of a 32-bit bitmap; False for anything else.
template <class TChange>
bool ForEachPixel32(TBitmap* Bitmap, TChange Change) {
  // Rows are fetched one at a time through ScanLine, so any padding between rows is never touched;
  // each pixel is 4 bytes with alpha in byte 3.
  if (!Bitmap || Bitmap->PixelFormat() != TPixelFormat::pf32bit)
    return false;
  std::lock_guard lock(Bitmap->CanvasLock());
  for (int r = 0; r < Bitmap->Height(); ++r) {
    std::uint8_t* pixel = Bitmap->ScanLine(r);
    for (int c = 0; c < Bitmap->Width(); ++c, pixel += 4)
      Change(pixel);
  }
  return true;
}

}  // namespace

bool FillBitmapAlpha(TBitmap* Bitmap, std::uint8_t Alpha) {
  return ForEachPixel32(Bitmap, [Alpha](std::uint8_t* Pixel) { Pixel[3] = Alpha; });
}

bool InvertBitmapAlpha(TBitmap* Bitmap) {
  return ForEachPixel32(Bitmap, [](std::uint8_t* Pixel) { Pixel[3] = std::uint8_t(255 - Pixel[3]); });
}

// Alpha becomes the mean of the old B, G and R (30, 60, 90 gives 60), and the colour bytes become
// Color's. Modified is signalled only when the bitmap was actually edited.
bool TintBitmap(TBitmap* Bitmap, std::uint32_t Color) {
  const bool done = ForEachPixel32(Bitmap, [Color](std::uint8_t* Pixel) {
    Pixel[3] = static_cast<std::uint8_t>((Pixel[0] + Pixel[1] + Pixel[2]) / 3);
    Pixel[0] = ColorByte0(Color);
    Pixel[1] = ColorByte1(Color);
    Pixel[2] = ColorByte2(Color);
  });
  if (done)
    Bitmap->Modified();
  return done;
}

// When Dst is Src, only an in-place flip happens, swapping rows between the halves; an odd
// height's middle row stays. Heights under 2 need no flip, so Assign copies them as they are.
// Otherwise Dst takes Src's format and size, and rows are copied either reversed one by one or as
// a single block.
bool CopyBitmap(TBitmap* Dst, TBitmap* Src, bool FlipV) {
  if (!Dst || !Src)
    return false;
  std::scoped_lock locks(Dst->CanvasLock(), Src->CanvasLock());
  const int height = Src->Height();
  if (Dst == Src) {
    for (int r = 0; FlipV && r < height / 2; ++r)
      std::swap_ranges(Src->ScanLine(r), Src->ScanLine(r) + Src->RowPitch(), Src->ScanLine(height - 1 - r));
    Dst->Modified();
    return true;
  }
  if (height < 2) {
    Dst->Assign(*Src);
    return true;
  }
  if (!Dst->SetPixelFormat(Src->PixelFormat()) || !Dst->SetSize(Src->Width(), height))
    return false;
  if (!Src->Empty()) {
    const auto pitch = static_cast<std::ptrdiff_t>(Src->RowPitch());
    if (FlipV) {
      for (int r = 0; r < height; ++r)
        CopyMemoryFast(Dst->ScanLine(r), Src->ScanLine(height - 1 - r), pitch);
    } else {
      // Copies pitch*height bytes at once, relying on ScanLine(0) starting one contiguous run of
      // rows in the same order in both bitmaps, which now share format and size.
      CopyMemoryFast(Dst->ScanLine(0), Src->ScanLine(0), pitch * height);
    }
  }
  Dst->Modified();
  return true;
}

// ----------------------------------------------------------------------------------------- audio

double ApplyGainDB(double dB, double Value) {
  // Minus infinity decibels returns exactly 0. Other values scale by 10^(dB/20), so -6 dB
  // multiplies by about 0.501.
  if (std::isinf(dB) && dB < 0)
    return 0;
  return Value * std::pow(10.0, dB / 20);
}

// The counts are limited by the span sizes, and negative counts become 0. An empty source
// zero-fills the output.
void ResampleLinear(std::span<const double> Src, int SrcCount, std::span<double> Dst, int DstCount) {
  const std::size_t srcCount = std::min<std::size_t>(Src.size(), static_cast<std::size_t>(std::max(SrcCount, 0)));
  const std::size_t dstCount = std::min<std::size_t>(Dst.size(), static_cast<std::size_t>(std::max(DstCount, 0)));
  if (srcCount == 0) {
    std::fill_n(Dst.begin(), dstCount, 0.0);
    return;
  }
  // With 4 source and 8 output samples the step is 0.5: output 3 sits at position 1.5 and mixes
  // Src[1] and Src[2] half and half, while output 7 at 3.5 holds Src[3]. With no outputs the loop
  // never runs.
  const double step = double(srcCount) / double(dstCount);
  for (std::size_t i = 0; i < dstCount; ++i) {
    const double position = double(i) * step;  // from the index, so no error piles up over long blocks
    const std::size_t k = std::min(static_cast<std::size_t>(position), srcCount - 1);
    const std::size_t k2 = std::min(srcCount - 1, k + 1);
    const double w = std::clamp(position - double(k), 0.0, 1.0);
    Dst[i] = Src[k] * (1 - w) + Src[k2] * w;
  }
}

namespace {

// Rounds to the nearest value, ties following the current rounding mode, and saturates to the
// 16-bit range instead of wrapping.
std::int16_t ToSample(double Value) {
  return static_cast<std::int16_t>(std::clamp(std::nearbyint(Value), -32768.0, 32767.0));
}

}  // namespace

// SrcBytes must hold SrcFrames*SrcChannels samples of 2 bytes each. Equal shapes are copied
// straight. Otherwise the output is two interleaved channels: mono is doubled, source channels
// past the first two are dropped, and each side is resampled to DstFrames.
bool ResampleAudio16(int SrcFrames, int SrcChannels, int SrcBytes, const std::int16_t* Src, int DstFrames,
                     int DstChannels, std::int16_t* Dst) {
  if (!Src || !Dst || SrcFrames <= 0 || SrcChannels <= 0 || DstFrames <= 0 || DstChannels <= 0)
    return false;
  const std::int64_t srcSamples = std::int64_t(SrcFrames) * SrcChannels;
  if (srcSamples * 2 > SrcBytes)
    return false;
  if (DstFrames == SrcFrames && DstChannels == SrcChannels) {
    CopyMemoryFast(Dst, Src, static_cast<std::ptrdiff_t>(srcSamples * 2));
    return true;
  }
  if (DstChannels < 2)
    return false;  // the output is stereo: a buffer of one channel cannot hold it

  // Each side is taken out of the interleaved source into in, resampled into out, and written back
  // with a stride of 2.
  std::vector<double> in(static_cast<std::size_t>(SrcFrames)), out(static_cast<std::size_t>(DstFrames));
  const int sides = std::min(SrcChannels, 2);
  for (int side = 0; side < 2; ++side) {
    const int channel = std::min(side, sides - 1);  // mono: the one channel on both sides
    for (int i = 0; i < SrcFrames; ++i)
      in[static_cast<std::size_t>(i)] = Src[std::int64_t(i) * SrcChannels + channel];
    ResampleLinear(in, SrcFrames, out, DstFrames);
    for (int i = 0; i < DstFrames; ++i)
      Dst[std::int64_t(i) * 2 + side] = ToSample(out[static_cast<std::size_t>(i)]);
  }
  return true;
}

// ------------------------------------------------------------------------------------ time

std::uint32_t TickCount() {
#ifdef _WIN32
  return GetTickCount();
#else
  using namespace std::chrono;
  // Steady-clock milliseconds truncated to 32 bits, so like GetTickCount the value wraps about
  // every 49.7 days.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
#endif
}

// A Now below Then is taken as one wrap of the counter and measured across 0xFFFFFFFF: Then
// 0xFFFFFFF0 and Now 5 give 20.
std::uint32_t TickDiff(std::uint32_t Now, std::uint32_t Then) { return Now >= Then ? Now - Then : 0xFFFFFFFFu - Then + Now; }

// Accepts leading spaces, one sign, and $ or 0x for hex; any trailing character, spaces included,
// gives Default. Hex accepts up to 0xFFFFFFFF and returns its bit pattern, so $FFFFFFFF is -1.
// Decimal covers -2147483648..2147483647.
std::int32_t StrToIntDef(const std::u16string& S, std::int32_t Default) {
  size_t i = 0;
  while (i < S.size() && S[i] == u' ') ++i;
  bool negative = false;
  if (i < S.size() && (S[i] == u'+' || S[i] == u'-')) negative = S[i++] == u'-';
  int base = 10;
  if (i < S.size() && S[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < S.size() && S[i] == u'0' && (S[i + 1] == u'x' || S[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // Nothing left after the sign or prefix, as in "-" or "0x", gives Default.
  if (i >= S.size()) return Default;
  int64_t value = 0;
  for (; i < S.size(); ++i) {
    const char16_t c = S[i];
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    if (digit < 0) return Default;
    value = value * base + digit;
    // Checked after every digit, so the 64-bit accumulator never overflows.
    if (value > (base == 16 ? 0xFFFFFFFFLL : 0x80000000LL)) return Default;
  }
  if (negative) value = -value;
  if (base == 16) return static_cast<int32_t>(static_cast<uint32_t>(value));
  if (value > INT32_MAX || value < INT32_MIN) return Default;
  return static_cast<int32_t>(value);
}

int NaturalCompare(TStringList& List, int Index1, int Index2) {
  const std::u16string& s1 = List.Strings(Index1);
  const std::u16string& s2 = List.Strings(Index2);
  const size_t n = std::min(s1.size(), s2.size());
  size_t prefix = 0, suffix = 0;
  while (prefix < n && s1[prefix] == s2[prefix]) ++prefix;
  while (suffix < n && s1[s1.size() - 1 - suffix] == s2[s2.size() - 1 - suffix]) ++suffix;
  if (prefix + suffix < n) {
    const int32_t v1 = StrToIntDef(s1.substr(prefix, s1.size() - prefix - suffix), -1);
    const int32_t v2 = StrToIntDef(s2.substr(prefix, s2.size() - prefix - suffix), -1);
    if (v1 >= 0 && v2 >= 0 && v1 != v2) return v1 < v2 ? -1 : 1;
  }
  return List.CaseSensitive() ? AnsiCompareStr(s1, s2) : AnsiCompareText(s1, s2);
}

void SortNatural(TStringList* List) {
  if (List)
    List->CustomSort(NaturalCompare);
}

namespace {

// Every char16_t up to the space, control characters included, counts as blank. The backward
// search stops at first, so an all-blank string gives an empty result.
std::u16string TrimBlanks(const std::u16string& S) {
  const auto isBlank = [](char16_t c) { return c <= u' '; };
  const auto first = std::find_if_not(S.begin(), S.end(), isBlank);
  const auto last = std::find_if_not(S.rbegin(), std::make_reverse_iterator(first), isBlank).base();
  return std::u16string(first, last);
}

}  // namespace

// Both strings are trimmed, then compared without regard to case through AnsiCompareText.
bool SameTextTrimmed(const std::u16string& A, const std::u16string& B) {
  return AnsiCompareText(TrimBlanks(A), TrimBlanks(B)) == 0;
}
