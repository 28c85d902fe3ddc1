/*
 * Keeps an ordered, owned list of text items, each a text object with placement, clip rectangle,
 * background colour and scroll speed, together with an optional background picture and thumbnail.
 * Most methods take the object's lock through TVelLockGuard, and list methods such as Assign and
 * LoadFromStream call Add and Clear while already holding it. Saving writes the magic, the
 * version, an optional BMP thumbnail, the item count, each item's fields followed by its
 * TTextObject part, and then the background placement and file name. Loading reads in the same
 * order and reloads the background picture from that name.
 */
#include "TextObjectList.h"

#include "Fnc.h"
#include "TextEngine.h"
#include "TextObjectStream.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Width or height of a rounded rectangle, kept inside the integer range.
int Span(int From, int To) { return int(std::clamp<std::int64_t>(std::int64_t(To) - From, -MaxInt, MaxInt)); }

// Shared by the items' TM and the list's BackgroundTM, so both matrices are built in the same
// order.
TMatrix4X4 Placement(const TVector2& Scale, const TVector3& Rotation, const TVector2& Position) {
  return TMatrix4X4::CreateScale(Scale) * TMatrix4X4::CreateRotate(Rotation) * TMatrix4X4::CreateTrans(Position);
}

void Write(TTextStreamWriter& W, const TVector2& V) {
  W.F32(V.x);
  W.F32(V.y);
}

void Write(TTextStreamWriter& W, const TVector3& V) {
  W.F32(V.x);
  W.F32(V.y);
  W.F32(V.z);
}

// X is read into a local first so the two reads happen in stream order; as two arguments of one
// call their evaluation order would be unspecified.
TVector2 Read2(TTextStreamReader& R) {
  const float X = R.F32();
  return TVector2::Create(X, R.F32());
}

TVector3 Read3(TTextStreamReader& R) {
  // Each value is read in its own statement or initializer, which keeps the x, y, z order that
  // Write uses.
  const float X = R.F32(), Y = R.F32();
  return TVector3::Create(X, Y, R.F32());
}

}  // namespace

// --- Items

TTextObjectItem::TTextObjectItem(TDelDX11* Engine) : TTextObject(Engine) {
  Position = TextDisplayCenter(Engine);
  SetFontSize(80);
  SetText(u"Text Object");
  SetOutlineSize(0);
  SetWordWrap(true);
  // Limits of 0 and MaxInt let the text take its own size, and that area is then copied into
  // ClipRect.
  AreaUpdate(true, 0, 0, MaxInt, MaxInt);
  ClipRect = AreaF();
}

TMatrix4X4 TTextObjectItem::TM() {
  TVelLockGuard Guard(*this);
  return Placement(Scale, Rotation, Position);
}

TRect TTextObjectItem::ClipRectRounded() {
  TVelLockGuard Guard(*this);
  return TRect{RoundToInt(ClipRect.Left), RoundToInt(ClipRect.Top), RoundToInt(ClipRect.Right),
               RoundToInt(ClipRect.Bottom)};
}

void TTextObjectItem::Assign(TTextObjectItem* Src) {
  if (!Src) return;
  TVelLockGuard SrcGuard(*Src);
  TVelLockGuard Guard(*this);
  Position = Src->Position;
  Rotation = Src->Rotation;
  Scale = Src->Scale;
  ClipRect = Src->ClipRect;
  BGColor = Src->BGColor;
  WideBackground = Src->WideBackground;
  ScrollSpeed = Src->ScrollSpeed;
  TTextObject::Assign(Src);
  // Runs after the text part is copied, so the copied text is laid out at the copied clip size.
  LayOutInClip();
}

void TTextObjectItem::LayOutInClip() {
  const TRect C = ClipRectRounded();
  // Example: Left 10.4 and Right 210.6 round to 10 and 211, giving W = 201.
  const int W = Span(C.Left, C.Right), H = Span(C.Top, C.Bottom);
  AreaUpdate(true, W, H, W, H);
}

bool TTextObjectItem::IsSame(TTextObjectItem* Src) {
  if (!Src) return false;
  TVelLockGuard SrcGuard(*Src);
  TVelLockGuard Guard(*this);
  // WideBackground is compared only as a flag, so 1 and 5 count as equal; isSame compares the text
  // part.
  return Position == Src->Position && Rotation == Src->Rotation && Scale == Src->Scale && ClipRect == Src->ClipRect &&
         BGColor == Src->BGColor && ScrollSpeed == Src->ScrollSpeed &&
         (WideBackground != 0) == (Src->WideBackground != 0) && isSame(Src);
}

bool TTextObjectItem::SaveToStream(TStream* S) {
  if (!S) return false;
  TVelLockGuard Guard(*this);
  TTextStreamWriter W(*S);
  Write(W, Position);
  Write(W, Rotation);
  Write(W, Scale);
  // The edges go out Left, Top, Right, Bottom, the order LoadFromStream reads them back.
  for (float Edge : {ClipRect.Left, ClipRect.Top, ClipRect.Right, ClipRect.Bottom}) W.F32(Edge);
  W.U32(BGColor);
  W.I32(WideBackground);
  W.I32(ScrollSpeed);
  // Because of short-circuiting, the text part is not written once a placement write has failed.
  return W.Ok() && TTextObject::SaveToStream(S, false);
}

bool TTextObjectItem::LoadFromStream(TStream* S, int Version) {
  if (!S) return false;
  TVelLockGuard Guard(*this);
  TTextStreamReader R(*S);
  Position = Read2(R);
  Rotation = Read3(R);
  Scale = Read2(R);
  ClipRect.Left = R.F32();
  ClipRect.Top = R.F32();
  ClipRect.Right = R.F32();
  ClipRect.Bottom = R.F32();
  BGColor = R.U32();
  WideBackground = R.I32();
  // Version 1 streams carry no scroll speed, so it starts at 0.
  ScrollSpeed = Version >= 2 ? R.I32() : 0;
  // The fields are assigned even when reads fail; R.Ok() reports the failure, and the text part is
  // then not read.
  return R.Ok() && TTextObject::LoadFromStream(S, false);
}

// --- The list

TTextObjectList::TTextObjectList(TDelDX11* Engine) : fDelDX11(Engine) {}

TTextObjectList::~TTextObjectList() {
  // The list lock is held across Clear and the thumbnail release.
  Lock();
  Clear();
  fThumbnail.reset();
  UnLock();
}

int TTextObjectList::Add(const std::u16string& NewText) {
  TVelLockGuard Guard(*this);
  auto Item = std::make_unique<TTextObjectItem>(fDelDX11);
  // Blank text keeps the constructor's default "Text Object".
  if (!SameTextTrimmed(NewText, u"")) Item->SetText(NewText);
  fList.push_back(std::move(Item));
  return int(fList.size()) - 1;
}

bool TTextObjectList::Delete(int Index) {
  TVelLockGuard Guard(*this);
  if (Index < 0 || Index >= int(fList.size())) return false;
  // Erasing destroys the item, so any pointer obtained from Objects for it no longer points to a
  // live item.
  fList.erase(fList.begin() + Index);
  return true;
}

void TTextObjectList::Clear() {
  TVelLockGuard Guard(*this);
  while (!fList.empty()) fList.pop_back();
  fBackgroundFileName.clear();
  // This also increments the background version, so a stale texture is not reused.
  SetBackgroundPicture(nullptr);
}

int TTextObjectList::Count() {
  TVelLockGuard Guard(*this);
  return int(fList.size());
}

TTextObjectItem* TTextObjectList::Objects(int Index) {
  TVelLockGuard Guard(*this);
  // The pointer is raw, and the list keeps ownership of the item.
  return Index >= 0 && Index < int(fList.size()) ? fList[size_t(Index)].get() : nullptr;
}

bool TTextObjectList::IsEmpty() {
  TVelLockGuard Guard(*this);
  // The thumbnail and the background file name do not count; only items and a loaded background
  // picture do.
  return fList.empty() && !fBackground;
}

void TTextObjectList::Assign(TTextObjectList* Src) {
  // Assigning to itself would clear the source before copying from it.
  if (!Src || Src == this) return;
  TVelLockGuard Guard(*this);
  TVelLockGuard SrcGuard(*Src);
  Clear();
  for (const auto& Item : Src->fList) fList[size_t(Add(u""))]->Assign(Item.get());
  // Clear keeps the thumbnail, so a source without one leaves this list's thumbnail in place.
  if (Src->fThumbnail) SetThumbnail(*Src->fThumbnail);
  BackgroundPosition = Src->BackgroundPosition;
  BackgroundRotation = Src->BackgroundRotation;
  BackgroundScale = Src->BackgroundScale;
  fBackgroundFileName = Src->fBackgroundFileName;
  // The picture is copied from the source image and is not reloaded from the file name.
  if (Src->fBackground) {
    auto Picture = std::make_unique<TVelImage>(true);
    Picture->Assign(Src->fBackground.get());
    SetBackgroundPicture(std::move(Picture));
  }
}

bool TTextObjectList::IsSame(TTextObjectList* Src) {
  if (Src == this) return true;
  if (!Src) return false;
  TVelLockGuard Guard(*this);
  TVelLockGuard SrcGuard(*Src);
  if (!(BackgroundPosition == Src->BackgroundPosition && BackgroundRotation == Src->BackgroundRotation &&
        BackgroundScale == Src->BackgroundScale && fBackgroundFileName == Src->fBackgroundFileName &&
        fList.size() == Src->fList.size()))
    return false;
  // Items are compared pairwise in order, so the same items in a different order are not the same.
  for (size_t I = 0; I < fList.size(); ++I)
    if (!fList[I]->IsSame(Src->fList[I].get())) return false;
  return true;
}

void TTextObjectList::InitScroll() {
  TVelLockGuard Guard(*this);
  for (const auto& Item : fList)
    if (Item->Scroll() != TTextScrollType::taNone) Item->InitScroll(true);
}

void TTextObjectList::Scrolling() {
  TVelLockGuard Guard(*this);
  for (const auto& Item : fList)
    if (Item->Scroll() != TTextScrollType::taNone) Item->Scrolling(Item->ScrollSpeed, Item->ClipRectRounded());
}

void TTextObjectList::SetThumbnail(const TVelImage& Picture) {
  TVelLockGuard Guard(*this);
  if (!fThumbnail) fThumbnail = std::make_unique<TVelImage>(true);
  fThumbnail->Assign(&Picture);
  // The incremented counter makes the renderer upload the thumbnail again.
  ++fThumbnailVersion;
}

std::u16string TTextObjectList::BackgroundFileName() {
  TVelLockGuard Guard(*this);
  return fBackgroundFileName;
}

void TTextObjectList::SetBackgroundFileName(const std::u16string& Value) {
  TVelLockGuard Guard(*this);
  if (SameTextTrimmed(Value, fBackgroundFileName)) return;
  fBackgroundFileName = Value;
  LoadBackground();
}

void TTextObjectList::LoadBackground() {
  // A blank name or a missing file leaves no picture at all.
  if (SameTextTrimmed(fBackgroundFileName, u"") || !FileExists(fBackgroundFileName)) {
    SetBackgroundPicture(nullptr);
    return;
  }
  auto Picture = std::make_unique<TVelImage>(true);
  Picture->Load(std::filesystem::path(fBackgroundFileName));  // undecodable: an empty picture
  SetBackgroundPicture(std::move(Picture));
}

void TTextObjectList::SetBackgroundPicture(std::unique_ptr<TVelImage> Picture) {
  fBackground = std::move(Picture);
  ++fBackgroundVersion;
}

// No lock is taken here.
TMatrix4X4 TTextObjectList::BackgroundTM() { return Placement(BackgroundScale, BackgroundRotation, BackgroundPosition); }

TSingleRect TTextObjectList::BackgroundArea() {
  TVelLockGuard Guard(*this);
  if (!fBackground) return TSingleRect::Create(0, 0, 0, 0);
  TSingleRect Area = TSingleRect::Create(0, 0, float(fBackground->Width()), float(fBackground->Height()));
  // Example: an 800×600 picture gives the rectangle -400, -300, 400, 300.
  Area.SetCenterPoint(TVector2::Create(0, 0));
  return Area;
}

// --- Stream and file

bool TTextObjectList::SaveToStream(TStream* S) {
  if (!S) return false;
  try {
    TVelLockGuard Guard(*this);
    TTextStreamWriter W(*S);
    W.Bytes(TextObjectListMagic, TextObjectListMagicSize);
    W.I32(TextObjectListVersion);
    std::vector<std::uint8_t> Thumb;
    // A thumbnail is written only when it is loaded and not DDS, encoded as a 32-bit BMP.
    if (fThumbnail && fThumbnail->Loaded() && !fThumbnail->IsDDS()) Thumb = EncodeBMP32(fThumbnail->DIB32());
    // The flag is -1 with a thumbnail and 0 without; the loader treats any nonzero value as
    // present.
    W.I32(Thumb.empty() ? 0 : -1);
    W.Bytes(Thumb.data(), Thumb.size());
    W.I32(std::int32_t(fList.size()));
    bool ItemsOk = true;
    // The item's save comes before && so every item is written even after an earlier one fails.
    for (const auto& Item : fList) ItemsOk = Item->SaveToStream(S) && ItemsOk;
    Write(W, BackgroundPosition);
    Write(W, BackgroundRotation);
    Write(W, BackgroundScale);
    W.String(fBackgroundFileName);
    return W.Ok() && ItemsOk;
  } catch (...) {
    // Exceptions from encoding or writing become a false result.
    return false;
  }
}

namespace {

// One BMP file from the stream: its length comes from its file header.
bool ReadBitmapFile(TTextStreamReader& R, TVelImage& Into) {
  std::vector<std::uint8_t> Head;
  // The 14-byte file header must start with "BM".
  if (!R.Bytes(14, Head) || Head[0] != 'B' || Head[1] != 'M') return false;
  // Bytes 2 to 5 hold the little-endian total file size.
  const std::uint32_t Size = std::uint32_t(Head[2]) | std::uint32_t(Head[3]) << 8 | std::uint32_t(Head[4]) << 16 |
                             std::uint32_t(Head[5]) << 24;
  std::vector<std::uint8_t> Rest;
  // The lower bound is the file header plus a 40-byte info header. Example: Size 1078 reads 1064
  // more bytes.
  if (Size < 14 + 40 || Size > std::uint32_t(MaxInt) || !R.Bytes(std::int64_t(Size) - 14, Rest)) return false;
  Head.insert(Head.end(), Rest.begin(), Rest.end());
  // The header and the rest are joined so the loader receives the whole file.
  return Into.Load(Head.data(), int(Head.size()));
}

}  // namespace

bool TTextObjectList::LoadFromStream(TStream* S) {
  if (!S) return false;
  TVelLockGuard Guard(*this);
  // Clearing first means a failed load leaves whatever was read up to that point.
  Clear();
  try {
    TTextStreamReader R(*S);
    std::vector<std::uint8_t> Magic;
    if (!R.Bytes(TextObjectListMagicSize, Magic) ||
        std::memcmp(Magic.data(), TextObjectListMagic, TextObjectListMagicSize) != 0)
      return false;
    const std::int32_t Version = R.I32();
    // Only versions 1 through TextObjectListVersion are accepted.
    if (!R.Ok() || Version < 1 || Version > TextObjectListVersion) return false;
    const std::int32_t HasThumbnail = R.I32();
    if (HasThumbnail != 0) {
      TVelImage Picture(true);
      if (!ReadBitmapFile(R, Picture)) return false;
      SetThumbnail(Picture);
    }
    // Items are read one by one while the stream holds them: a count larger than the data costs
    // nothing, and the first item that ran out ends the list.
    const std::int32_t N = R.I32();
    for (std::int32_t I = 0; R.Ok() && I < N; ++I) {
      TTextObjectItem* Item = fList[size_t(Add(u""))].get();
      const bool Whole = Item->LoadFromStream(S, Version);
      // The item is laid out at its clip size even when it was only partly read.
      Item->LayOutInClip();
      if (!Whole) return false;
    }
    BackgroundPosition = Read2(R);
    BackgroundRotation = Read3(R);
    BackgroundScale = Read2(R);
    const std::u16string Name = R.String();
    // The file name is applied only when all background fields were read.
    if (!R.Ok()) return false;
    fBackgroundFileName = Name;
    LoadBackground();
    return true;
  } catch (...) {  // out of memory on a damaged stream
    return false;
  }
}

bool TTextObjectList::LoadFromFile(const std::u16string& FileName) {
  TVelLockGuard Guard(*this);
  auto File = TFileStream::Open(FileName, TFileMode::fmOpenRead);
  // A file that cannot be opened gives false without touching the list.
  return File && LoadFromStream(File.get());
}

bool TTextObjectList::SaveToFile(const std::u16string& FileName) {
  TMemoryStream Buffer;
  // The whole list is serialised into memory first, so a failed save touches no file.
  if (!SaveToStream(&Buffer)) return false;
  // The old file is replaced only by a completely written new one.
  const std::filesystem::path Final(FileName), Temporary(FileName + u".saving");
  std::error_code Error;
  if (WriteFileBytes(Temporary, Buffer.Bytes())) {
    // The rename replaces any existing file at the final name.
    std::filesystem::rename(Temporary, Final, Error);
    if (!Error) return true;
  }
  // On any failure the temporary file is removed; errors go into Error and are ignored.
  std::filesystem::remove(Temporary, Error);
  return false;
}
