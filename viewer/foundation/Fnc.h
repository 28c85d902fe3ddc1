#pragma once
// General routines of the viewer.

#include "Fnc_Init.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// --- Colour values: four bytes, byte 0 the lowest. A platform colour keeps red in byte 0; a 32-bit
// pixel keeps blue in byte 0 and alpha in byte 3.

// Bytes 0 and 2 exchanged, byte 1 kept, byte 3 cleared. BGRToRGB is the same operation.
std::uint32_t RGBToBGR(std::uint32_t Color);
std::uint32_t BGRToRGB(std::uint32_t Color);

constexpr std::uint8_t ColorByte0(std::uint32_t Color) { return static_cast<std::uint8_t>(Color); }
constexpr std::uint8_t ColorByte1(std::uint32_t Color) { return static_cast<std::uint8_t>(Color >> 8); }
constexpr std::uint8_t ColorByte2(std::uint32_t Color) { return static_cast<std::uint8_t>(Color >> 16); }

// B0 | B1 << 8 | B2 << 16, byte 3 zero.
constexpr std::uint32_t PackColorBytes(std::uint8_t B0, std::uint8_t B1, std::uint8_t B2) {
  return B0 | static_cast<std::uint32_t>(B1) << 8 | static_cast<std::uint32_t>(B2) << 16;
}

// --- File names (Windows paths: "\", "/" and ":" end the folder part)

// The name without its last extension; a leading dot is part of the name (.cfg stays .cfg).
std::u16string ExtractFileNameOnly(const std::u16string& FileName);
// The last extension without its dot (x.tar.gz gives gz); empty when there is none.
std::u16string ExtractFileExtNoDot(const std::u16string& FileName);
// The file-dialog mask of the video files the viewer plays.
std::u16string GetVideoFileFilter(bool IncludeTS);

// --- Files

// Renames an existing file to "<folder>\<name>.~<ext>", replacing an older backup, and returns that
// name; empty when the file does not exist or cannot be renamed.
std::u16string MakeBackupFile(const std::u16string& FileName);
// Renames From to To, replacing a file named To in one step. False when that fails.
bool RenameFileReplacing(const std::u16string& From, const std::u16string& To);

// --- Text, numbers and memory

// 1, -1 or 0 (also for NaN).
int Sign(float X);
// The value of the first run of decimal digits in S, in wrapping 32-bit arithmetic; Default without digits.
std::int32_t ExtractFirstNumber(const std::u16string& S, std::int32_t Default);
// Zero-fills Len bytes at Dest and copies the first bytes of S into them (no terminating zero when S
// has Len bytes or more). False when Dest is null.
bool StrToFixedBuffer(void* Dest, const std::string& S, int Len);
// A zero-filled block of Size bytes to release with std::free; null when Size <= 0.
void* AllocZeroed(std::ptrdiff_t Size);

// A routine whose first parameter stands for an object, paired with that object.
struct TMethod {
  void* Code;
  void* Data;
};
TMethod MakeMethod(void* Code, void* Data);

// Whole: Inner lies within Outer, edges included. Otherwise: the two overlap or touch.
bool RectContains(const TRect& Inner, const TRect& Outer, bool Whole);
// A dotted quad of four decimal numbers 0..255 (no signs, blanks or leading zeros) that is not 0.0.0.0.
bool IsValidIPv4(const std::u16string& S);

// --- Time

// Milliseconds since an arbitrary start, 32 bits wide (the system tick count on Windows).
std::uint32_t TickCount();
// Milliseconds from Then to Now of two TickCount readings, across the 32-bit wrap
// (one less than the modular difference once the counter has wrapped).
std::uint32_t TickDiff(std::uint32_t Now, std::uint32_t Then);

// --- Natural order

class TStringList;

// The integer S spells (optional leading blanks and sign, decimal, or hexadecimal after "$" or "0x"),
// or Default when S is not such a number or it does not fit 32 bits.
std::int32_t StrToIntDef(const std::u16string& S, std::int32_t Default);
// Natural order of the list's strings at Index1 and Index2 (negative: Index1 first): when the parts
// between their common prefix and suffix are both non-negative numbers, by value; else the list's
// locale-aware comparison following its CaseSensitive.
int NaturalCompare(TStringList& List, int Index1, int Index2);
// Sorts the list by NaturalCompare (file9 before file10); does nothing without a list.
void SortNatural(TStringList* List);
// A and B are the same text once blanks and control characters are trimmed from both ends, whatever
// the case of their letters.
bool SameTextTrimmed(const std::u16string& A, const std::u16string& B);

// --- Bitmaps (32-bit pixels: B, G, R, A)

class TBitmap;

// Sets the alpha byte of every pixel. False for no bitmap or one that is not 32 bits per pixel.
bool FillBitmapAlpha(TBitmap* Bitmap, std::uint8_t Alpha);
// Every pixel's alpha a becomes 255 - a (GDI leaves 0 where it drew: the drawing becomes opaque).
// False for no bitmap or one that is not 32 bits per pixel.
bool InvertBitmapAlpha(TBitmap* Bitmap);
// Every pixel's alpha becomes the average of its three colour bytes, and bytes 0, 1 and 2 become
// bytes 0, 1 and 2 of Color (white text on black becomes white text whose opacity follows its
// brightness). False for no bitmap or one that is not 32 bits per pixel.
bool TintBitmap(TBitmap* Bitmap, std::uint32_t Color);
// Dst takes Src's pixel format, size and pixels, rows reversed when FlipV. False when either is
// missing or Dst cannot take the size.
bool CopyBitmap(TBitmap* Dst, TBitmap* Src, bool FlipV);

// --- Audio

// Value x 10^(dB / 20); 0 for a gain of minus infinity.
double ApplyGainDB(double dB, double Value);
// Linear interpolation of SrcCount values of Src onto DstCount values of Dst: output i samples the
// source at i x SrcCount / DstCount. Counts are limited to the spans; without source values Dst is
// filled with 0.
void ResampleLinear(std::span<const double> Src, int SrcCount, std::span<double> Dst, int DstCount);
// Stretches SrcFrames frames of interleaved 16-bit audio (SrcBytes bytes at Src) to DstFrames
// stereo frames at Dst, which holds DstFrames x DstChannels samples: a mono source goes to both
// sides, of more channels the first two are kept. With the same frame and channel counts the
// samples are copied as they are. False, with Dst untouched, for counts that do not fit the buffers
// (SrcBytes too small, DstChannels below 2, a count of 0 or below).
bool ResampleAudio16(int SrcFrames, int SrcChannels, int SrcBytes, const std::int16_t* Src, int DstFrames,
                     int DstChannels, std::int16_t* Dst);

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// --- Folders and files

// The folder of the program file, ending in "\".
std::u16string GetAppPath();
// The user's Documents folder, ending in "\"; empty when the shell does not know it.
std::u16string GetDocumentsFolder();
// Creates the one folder level Dir (its parent must exist): True when it did; False when Dir
// already exists or cannot be created.
bool ForceFolder(const std::u16string& Dir);
// A resource of that name and type in the program's own module ("#10" names a numbered type).
bool ResourceExists(const std::u16string& Name, const std::u16string& ResType);

// A shell thumbnail of the file in Bitmap (made when null; 256 x 256 asked for when it has no size),
// blended over white. Attempts repeat until one succeeds or TimeoutMs has passed (at least one is
// made). Without a thumbnail and with AllowIcon, the file's largest shell icon drawn over BackColor
// and cut to the square that holds its opaque pixels (a multiple of 8, at most 256; 0 when none is
// opaque); *PIsIcon then becomes true. False when the file does not exist or nothing was obtained.
bool GetFileThumbnail(const std::u16string& FileName, std::unique_ptr<TBitmap>& Bitmap, bool AllowIcon,
                      int TimeoutMs, bool* PIsIcon, TColor BackColor);

// --- Windows

// Scrolls a text box to its last line.
void ScrollToBottom(HWND Handle);
// Lets the platform move a window without a title bar as if its caption were dragged (call on a
// left-button press; returns when the button is released).
void StartFormDrag(HWND Form);

// --- Single instance

// Creates and holds a named mutex (Name, or the program file's name when empty). True when the
// mutex already existed: another instance runs.
bool CheckSingleInstance(const std::u16string& Name);
// Releases and closes the mutexes held by CheckSingleInstance; False when none is held. Runs at exit.
bool ReleaseSingleInstance();

// --- Registry strings under RootKey\SOFTWARE\Key

// Creates the key when missing and writes the string value. False when the key cannot be opened or
// the value cannot be written.
bool WriteRegString(const std::u16string& Key, const std::u16string& Name, const std::u16string& Value,
                    HKEY RootKey = HKEY_CURRENT_USER);
// True with Value := the string value Name (empty when the value is missing). False, Value
// untouched, when the key does not exist or the value is not a string.
bool ReadRegString(const std::u16string& Key, const std::u16string& Name, std::u16string& Value,
                   HKEY RootKey = HKEY_CURRENT_USER);
#endif
