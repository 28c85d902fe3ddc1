#pragma once
// Text objects placed in the 2D scene (TTextObjectItem: position, rotation, scale, clip rectangle,
// background rectangle, scroll speed) and the ordered list of them that a text source owns
// (TTextObjectList), with its background picture and thumbnail, saved to and loaded from its own
// stream and file form. Lock order: list, then item; an item's Assign and IsSame take Src's lock
// before their own.

#include "TextObject.h"
#include "VelImage.h"

#ifdef _WIN32
#include "DelDX11_Texture.h"
#endif

#include <memory>
#include <string>
#include <vector>

class TTextObjectItem : public TTextObject {
public:
  // "Text Object" at size 80 without outline, wrapped, at the display centre, laid out at its own
  // size; the clip rectangle is that area.
  explicit TTextObjectItem(TDelDX11* Engine);

  TVector2 Position{};
  TVector3 Rotation{};
  TVector2 Scale = TVector2::Create(1, 1);
  TSingleRect ClipRect{};
  std::uint32_t BGColor = 0x7F000000u;
  std::int32_t WideBackground = 0;
  std::int32_t ScrollSpeed = 0;

  // Scale, then rotation, then translation.
  TMatrix4X4 TM();
  // ClipRect with its edges rounded to whole pixels.
  TRect ClipRectRounded();
  void Assign(TTextObjectItem* Src);
  bool IsSame(TTextObjectItem* Src);

#ifdef _WIN32
  // The background rectangle (BGColor, its alpha faded by GlobalAlpha; with WideBackground ten
  // display widths to either side; edge smoothing of AntiAliasThick only when turned in its
  // plane), then the text through TM clipped to ClipRect; answers the text's result.
  bool Render(bool ShowCursor, bool Wireframe, float GlobalAlpha, float AntiAliasThick);
#endif

  // Lays the text out again at the clip rectangle's size.
  void LayOutInClip();
  // The placement fields and the text object's part; Version 1 items have no scroll speed.
  bool SaveToStream(TStream* S);
  bool LoadFromStream(TStream* S, int Version);
};

class TTextObjectList : public TVelLockableObject {
public:
  explicit TTextObjectList(TDelDX11* Engine);
  ~TTextObjectList() override;

  // Appends a new item whose text becomes NewText unless that is blank; answers its index.
  int Add(const std::u16string& NewText);
  // False, nothing changed, outside 0..Count-1.
  bool Delete(int Index);
  // Frees every item and the background picture; the thumbnail stays.
  void Clear();
  // Copies Src's items, placement of the background and its picture, and its thumbnail when it has one.
  void Assign(TTextObjectList* Src);
  // Same background placement and file name, same items; pictures are not compared.
  bool IsSame(TTextObjectList* Src);
  int Count();
  // The item at Index; nullptr outside the list.
  TTextObjectItem* Objects(int Index);
  bool IsEmpty();

  // Scrolling items start over; each tick advances them by their speed.
  void InitScroll();
  void Scrolling();

  // The small picture of the whole list, nullptr before there is one.
  TVelImage* Thumbnail() { return fThumbnail.get(); }
  void SetThumbnail(const TVelImage& Picture);

  // The background picture comes from an image file; a name equal to the current one after
  // trimming and ignoring case changes nothing. A missing file leaves no picture; one that cannot
  // be decoded leaves an empty one.
  std::u16string BackgroundFileName();
  void SetBackgroundFileName(const std::u16string& Value);
  TVector2 BackgroundPosition{};
  TVector3 BackgroundRotation{};
  TVector2 BackgroundScale = TVector2::Create(1, 1);
  bool HasBackground() { return fBackground != nullptr; }
  TVelImage* Background() { return fBackground.get(); }
  TMatrix4X4 BackgroundTM();
  // The picture's rectangle centred on (0, 0); empty without a picture.
  TSingleRect BackgroundArea();
  std::int64_t Tag = 0;

  // The list's stream: False for a wrong head or version, when the stream ran out or a write failed.
  bool SaveToStream(TStream* S);
  bool LoadFromStream(TStream* S);
  bool LoadFromFile(const std::u16string& FileName);
  // Writes beside the file and replaces it only when everything was written.
  bool SaveToFile(const std::u16string& FileName);

  TDelDX11* Engine() const { return fDelDX11; }

#ifdef _WIN32
  // Draws the background picture and every item, first to last, inside the engine's frame.
  bool Render(float GlobalAlpha);
  // Draws the whole list, over GridTexture repeated, into the thumbnail target (made at Size by the
  // first call and kept at that size) and keeps the result as the thumbnail. Takes the engine's
  // lock, then the list's. False when the target cannot be made or bound.
  bool RenderThumbnail(const TPoint& Size, TDelDX11TextureCore* GridTexture, float GridScale);
  // The thumbnail as a texture (nullptr without one); needs the engine's lock.
  TDelDX11TextureCore* ThumbnailTexture();
#endif

private:
  // Replaces the background picture (nullptr: none).
  void SetBackgroundPicture(std::unique_ptr<TVelImage> Picture);

  // Loads the named picture, or frees it when the name is blank or the file missing.
  void LoadBackground();

  TDelDX11* fDelDX11;
  std::vector<std::unique_ptr<TTextObjectItem>> fList;
  std::unique_ptr<TVelImage> fThumbnail;
  std::u16string fBackgroundFileName;
  std::unique_ptr<TVelImage> fBackground;
  // Each picture's changes are counted, so its texture is uploaded again after a change.
  std::uint64_t fThumbnailVersion = 0, fBackgroundVersion = 0;
#ifdef _WIN32
  struct TPictureTexture {
    std::unique_ptr<TDelDX11Texture> Texture;
    std::uint64_t Version = ~std::uint64_t(0);
  };
  // The picture's texture, uploaded when missing or older than the picture; nullptr without one.
  TDelDX11TextureCore* Upload(TPictureTexture& Into, const TVelImage* Picture, std::uint64_t Version, std::uint8_t MipLv);
  std::unique_ptr<TDelDX11RenderTarget> fThumbnailRT;
  TPictureTexture fThumbnailTexture, fBackgroundTexture;
#endif
};
