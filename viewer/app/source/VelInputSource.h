#pragma once
// One view's source of pictures and sound. It holds one kind of source at a time, creates what that
// kind needs when the kind is set and frees it when the kind changes, and gives every kind the same
// face: a texture to draw (never nil), 16-bit stereo audio in a byte ring, a name, an address and
// frame rates. The NDI kind uses a main receiver and, with UseNDIProxy, a low-bandwidth proxy; with
// SkipNDIInitialize the main receiver only records the source and the proxy does the receiving.
//
// Threads: the kind switch, Initialize, construction and destruction run on the owner's (main)
// thread; the render thread calls VideoTextureUpdate, GetRGBTexture and the audio reads under the
// engine's lock; producers (the NDI receive threads, for audio) call in on their own threads.
// Whatever frees or replaces receivers, rings or textures takes the engine's lock first, then the
// source's, then the receiver's, then the ring's, so the render thread never draws a freed texture.

#include "DelDX11.h"
#include "NDI_DXRender.h"
#include "VelImage.h"
#include "VelInputSourceAudio.h"
#include "VelInputSourceDeckLink.h"
#include "VelInputSourceType.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

class TScreenCaptureInput;
class TWebCamInput;
class TWCamera;
class TTextObjectList;
class TGIFImage;
class TVelTextSource;
class TVelSourceMedia;
class TVelSourceSRT;
struct TSourceSettings;
class TMediaListFile;

// One frame slot of the frame list.
class TSrc_VideoBitmap : public TBitmap {
 public:
  // The picture (not flipped); from another slot also its number, field and time.
  void Assign(TBitmap& Source);
  void Assign(TSrc_VideoBitmap& Source);

  std::uint64_t FrameNumber = 0;
  int Field = 0;
  std::int64_t PTS = 0;
  bool ModifiedFlag = false;  // holds a frame not yet shown
};

class TVelInputSource : public TVelLockableObject {
 public:
  static constexpr int kFrameSlots = 12;
  static constexpr int kNDIAudioRingBytes = 48000;

  // The engine must be ready: its device context is used at once.
  explicit TVelInputSource(TDelDX11* _DelDX);
  ~TVelInputSource() override;
  TVelInputSource(const TVelInputSource&) = delete;
  TVelInputSource& operator=(const TVelInputSource&) = delete;

  // --- Kind ---------------------------------------------------------------------------------------
  TVelInputSourceType SrcType() const { return fSrcType.load(); }
  void SetSrcType(TVelInputSourceType Value);
  bool UseNDIProxy() const { return fUseNDIProxy; }
  // Rebuilds a playing NDI source's receivers for the new setting.
  void SetUseNDIProxy(bool Value);
  bool SkipNDIInitialize() const { return fSkipNDIInitialize; }
  void SetSkipNDIInitialize(bool Value) { fSkipNDIInitialize = Value; }
  // Starts an NDI source (kind stNDI); the receivers' combined result.
  bool Initialize(const TNDISource& Source, bool AllowVideo, bool AllowAudio);
  // Whether this build has what a kind needs (the media player, DeckLink, SRT, webcam, screen
  // capture and text kinds come with their own components). Setting a missing kind gives it its
  // place (frame slots, counter, ring) and logs "<kind> is not available.".
  static bool KindAvailable(TVelInputSourceType Kind);
  static const char* KindName(TVelInputSourceType Kind);

  // --- Content of its own: images, GIF animations, image sequences, colour, text ------------------
  // Opens a file for the view: an image file (by its extension) becomes an image source, a GIF
  // also gets its animation frames; the image's load result. A missing file changes nothing.
  // Other media files go to the media player (Media()), which plays video files and, by their
  // extension, "wav", "mp3" and "ogg" as sound only; it needs a screen handle.
  bool Initialize(const std::u16string& MediaFileName, std::uint64_t ScreenHandle, bool Mute,
                  const std::u16string& AVLibPath, bool APaused);
  // A play list of media files (naturally sorted); opens its first playable entry.
  bool Initialize(const std::vector<std::u16string>& MediaFileList, std::uint64_t ScreenHandle, bool Mute,
                  const std::u16string& AVLibPath);
  // The media-file kind's player, play list and transport; nil in a build without the player.
  TVelSourceMedia* Media() const { return fMedia.get(); }
  // Listens for an SRT stream on Port (kind stSRT); False for a port of 0 or less. True also when
  // no receiver could be started (the view then stays black).
  bool Initialize_SRT(int Port);
  TVelSourceSRT* SRT() const { return fSRT.get(); }
  int SRTPortNumber() const;
  int SRTFrameNumber() const;
  // Renders every frame of a GIF into an animation texture of its own, drawn over the still image
  // (Image()) as a player composes them; each frame shows for the GIF's AnimationSpeed (100 ms). A
  // GIF whose frames would take more than 256 MB is refused with a log line: the still image stays.
  void LoadGIFAnimation(const std::u16string& FileName);
  // A list file of image names (one a line; a "FrameDuration=<ms>" line sets the frame time, 100
  // by default), played in natural order. The images load on the pool thread; the view stays
  // black until all are loaded. True (kind stSequenceImages) when the list names an image.
  bool Initialize_SequenceImages(const std::u16string& MediaFileName);
  // A solid colour (0x00BBGGRR).
  bool Initialize(std::uint32_t Color);
  // A text source: the first text object's text becomes Text (a list without one gets one); the
  // objects are kept for editing and saving, the view shows the engine's black texture. True.
  bool InitializeText(const std::u16string& Text);
  // The text kind's text objects, for editing and saving; nullptr unless the kind is stText.
  TTextObjectList* TextObjectList();
  // A DeckLink capture device (kind stDeckLink), started when it opens; its Initialize result.
  // The view shows black until a first frame is converted.
  bool Initialize_DeckLink(int DeckLinkDeviceNum);
  TVelDeckLinkSource* DeckLink() const { return fSrc_DeckLink.get(); }
  int DeckLinkDeviceNum() const { return fSrc_DeckLinkDeviceNum; }
  void SetDeckLinkDeviceNum(int Value) { fSrc_DeckLinkDeviceNum = Value; }
  // The animation starts again at frame 0.
  void ResetAnimStartTick();
  std::uint32_t SrcColor() const { return fSrc_Color.load(); }
  std::u16string MediaFileName() const;
  void SetMediaFileName(const std::u16string& Value);
  // A media file played for its sound only shows no picture.
  bool AudioOnly() const { return fAudioOnly.load(); }
  // A sequence's image names in playing order.
  std::vector<std::u16string> MediaFiles() const;
  int AnimCount() const { return fSrc_AnimCount.load(); }
  // Animation frame Index (nil outside the frames); read on the render thread.
  TDelDX11Texture* AnimTexture(int Index) const;
  // The frame shown ElapsedMs after an animation of Count frames of SpeedMs each started (frame 0
  // for a speed below 1).
  static int AnimFrameIndex(std::uint32_t ElapsedMs, int SpeedMs, int Count);
  int AnimSpeed() const { return fSrc_AnimSpeed.load(); }
  // True while a sequence's images are being loaded.
  bool SequenceLoading() const { return fAnonymousThreading_SeqenceImageLoading.load(); }
  TVelImage* Image() const { return fSrc_Image.get(); }

  // --- Screen capture: desktop duplication (stScreenCapture) and the capture library (stWGC) ------
  bool Initialize_ScreenCapture(int MonitorIndex, bool MouseCapture);
  // One desktop frame for stScreenCapture, taken before VideoTextureUpdate; False when none.
  bool ScreenCapture();
  // The capturer lost its device or came back from stand-by: start the capture anew.
  bool ScreenCapturerNeedRestore() const;
  bool Initialize_WGC(int MonitorIndex, bool MouseCapture);
  bool MouseCaptureInScreenCaptureMode() const;
  void SetMouseCaptureInScreenCaptureMode(bool Value);
  int ScreenCaptureMonIndex() const;
  TScreenCaptureInput& ScreenCaptureInput() { return *fScreenCapture; }

  // --- Settings record -----------------------------------------------------------------------------
  // Writes the kind and what sets it up again (the record's layout is in SourceSettingsRecord.h).
  // False for a nil stream or a failed write.
  bool SaveToStream(TStream* S);
  // Reads one record and sets the source up from it: the kind first, then its set-up, whose own
  // outcome is logged, not returned. Without LoadVideoFileName a media file or webcam record only
  // switches the kind. NDIInitSkip only records an NDI source. False, the source unchanged, for a
  // nil stream or a record that is cut short or damaged.
  bool LoadFromStream(TStream* S, bool LoadVideoFileName, std::uint64_t VideoScreenHandle, bool Mute,
                      bool NDIInitSkip, const std::u16string& PathLibAV);

  // --- Play list files -----------------------------------------------------------------------------
  // The media-file kind's play list in its text form (MediaListFile.h). Loading takes the names
  // without opening any of them (a list there is emptied first, which stops its playback), makes
  // the thumbnails and, for the file form, sets the index to 0 and MediaFileName to the file. Saving
  // writes the names in the encoding the list was read with. False for a nil stream, without a list
  // to save, or for a file that cannot be read or written whole (the list is then left as it was).
  bool LoadMediaFileList(const std::u16string& SrcFN);
  bool LoadMediaFileList(TStream* SrcS);
  bool SaveMediaFileList(const std::u16string& DstFN);
  bool SaveMediaFileList(TStream* DstS);

  // --- Webcam (stWebCam): a local camera and a wave-in device ------------------------------------
  bool Initialize_WebCam(const std::u16string& WebCamDeviceName, bool ShowWebCamDialog,
                         std::uint64_t HandleForWebCamDialog);
  bool Initialize_WebCamAudio(int WebCamAudioDeviceID, const std::u16string& WebCamAudioDeviceName);
  int WebCamAudioDeviceID() const;
  std::u16string WebCamVideoDeviceName() const;
  std::u16string WebCamAudioDeviceName() const;
  TWCamera* WebCam() const;
  // Drops the oldest waiting camera picture; False without the frame-list lock.
  bool VideoStreamListFlush();
  TWebCamInput& WebCamInput() { return *fWebCam; }

  // --- Pictures (render thread) -------------------------------------------------------------------
  // Brings the texture up to date with the oldest waiting frame; True when one was taken.
  bool VideoTextureUpdate(bool AllowInterlacedEvenFrameFlushSkip, bool UseTimeStamp, std::int64_t TimeStamp,
                          const TVector4* pWarpingInfo);
  // The texture to draw; the engine's black texture when the kind has nothing to show.
  TDelDX11TextureCore* GetRGBTexture(int SizeX, int SizeY, bool UseSmallSrc);
  // Forgets the waiting frames (no lock, no slot touched).
  void ClearVideoFrames() { fSrc_VideoBitmapList_Count = 0; }
  // Drops the oldest frame of the frame list; False when the list lock is missing.
  bool VideoBitmapListFlush();
  int ReadableVideoFrameCount() const { return fSrc_VideoBitmapList_Count.load(); }
  // The list's slot Index (0..11) for a producer, under FrameListLock; nil without slots.
  TSrc_VideoBitmap* VideoBitmap(int Index);
  TVelLockableObject* FrameListLock() const { return fSrc_VideoBitmapListLock.get(); }
  // A producer appends at the count under the list lock and raises the count (at most 12).
  void CommitVideoBitmap();
  // The texture the frames of the list are uploaded into, made from the engine's black texture
  // when missing (a producer's kind makes it when it starts; a kind change frees it).
  TDelDX11Texture* EnsureMediaTexture();
  // One more frame for VideoFPS (the kinds that count their own frames).
  void CountVideoFrame();

  // --- Sound ---------------------------------------------------------------------------------------
  void NDIRecvAudio(TNDIRecvDX* Sender, const std::uint8_t* ASample, int ASize, int ASampleRate, int AChannels);
  int GetAudioReadableSize();
  void* GetAudioReadPointer();
  int GetAudioBufferSize();
  bool AudioReadFlush(int Size, float Volume, TVector2* PInputDB);
  bool ReadAudio(void* Target, int& TargetSize, int TargetSampleRate, int TargetChannel, int TargetBitsPerSample,
                 bool Mix, float Volume, TVector2* PAudioDB, bool Mono, bool Resampling);
  int AudioTargetSampleRate() const { return fAudio.TargetSampleRate(); }
  void SetAudioTargetSampleRate(int Value) { fAudio.SetTargetSampleRate(Value); }
  std::string AudioResamplingFilter() const { return fAudio.ResamplingFilter(); }
  void SetAudioResamplingFilter(const std::string& Value) { fAudio.SetResamplingFilter(Value); }
  TVelInputSourceAudio& Audio() { return fAudio; }

  // --- What the source is -------------------------------------------------------------------------
  std::string Name() const;
  void SetName(const std::string& Value);
  TNDIRecvDX* NDI() const { return fSrc_NDI.get(); }
  TNDIRecvDX* NDI_Proxy() const { return fSrc_NDI_Proxy.get(); }
  TNDIRecvDX* NDIExt() const { return fNDIExt; }
  void SetNDIExt(TNDIRecvDX* Value) { fNDIExt = Value; }
  float VideoFPS();
  float AudioFPS();
  float AudioSPS();
  std::u16string SourceName();
  std::u16string SourceUrl();
  TNDISource NDISource();
  bool VideoFrameNumberAllowed() const;
  bool AudioAllowed() const;
  bool Interlaced() const;
  // Only a media player has a volume (0..128); 0 otherwise.
  int AudioVolume() const;
  void SetAudioVolume(int Value);
  int MinAudioVolume() const { return 0; }
  int MaxAudioVolume() const { return SrcType() == stVideo ? 128 : 100; }
  int VideoPreroll() const { return fVideoPreroll.load(); }
  void SetVideoPreroll(int Value) { fVideoPreroll = Value; }
  std::int64_t Tag() const { return fTag; }
  void SetTag(std::int64_t Value) { fTag = Value; }
  TDelDX11* DelDX() const { return fDelDX11; }

  // Set before the source starts working.
  TNotifyEvent OnSync;
  TGetStrProc OnLog;

  // "<Name> : <Text>" to OnLog.
  void DoLog(const std::string& Text);
  // The receivers' OnSync, forwarded with the source as sender.
  void NDIRecvSync(TNDIRecv* Sender);

 private:
  friend class TScreenCaptureInput;
  friend class TWebCamInput;
  friend class TVelSourceMedia;
  friend class TVelSourceSRT;

  void TearDownCommon();
  void FreeAnimation();
  // Cancels a sequence load in flight and waits until it has let go of the textures.
  void StopSequenceLoad();
  void LoadSequence(std::vector<std::u16string> Files);
  bool InitializeImage(const std::u16string& FileName);
  bool GIFAnimationFits(const TGIFImage& Gif);
  void RenderGIFFrames(const TGIFImage& Gif);
  TDelDX11TextureCore* AnimationFrame();
  void SetUpKind(TVelInputSourceType Kind);
  void TearDownKind(TVelInputSourceType Kind);
  std::unique_ptr<TNDIRecvDX> MakeReceiver(bool RecvAudio, bool ForwardSync, bool DeliverAudio, bool MipLevels);
  void FreeFrameSlots();
  bool UpdateFromFrameList();
  // The capture kinds whose frames are converted into fSrc_MediaTexture_RT (DeckLink, SRT).
  bool UpdateFromCapturedFrames();
  // fSrc_MediaTexture_RT drawn into its 640 x 480 copy when it changed; the big one when the copy
  // cannot be drawn. Both under the engine's lock.
  TDelDX11TextureCore* SmallCapturedPicture();
  // A play list whose index is -1 (stopped) shows nothing.
  bool PlayListStopped() const;
  void WarpingStep(const TVector4* pWarpingInfo);
  TSourceSettings CurrentSettings();
  // The values a record's kind starts with, kept before the kind is switched.
  void KeepSettings(const TSourceSettings& Settings);
  // The play list's names; empty without the media player.
  std::vector<std::u16string> PlayListNames() const;
  // The play list becomes List's names; False without the media player.
  bool TakeMediaList(std::unique_ptr<TMediaListFile> List, bool FromFile);
  // The list's text form to save, its names taken from the play list; nil without a list.
  TMediaListFile* MediaListToSave();
  void StartFromSettings(const TSourceSettings& Settings, std::unique_ptr<TTextObjectList> Text,
                         bool LoadVideoFileName, std::uint64_t VideoScreenHandle, bool Mute, bool NDIInitSkip,
                         const std::u16string& PathLibAV);

  mutable std::mutex fNameLock;
  std::string fName = "TVelInputSource";
  TDelDX11* fDelDX11;
  std::unique_ptr<TDelDX11Shader> fYUYVShader, fYUYVShader_i;
  std::unique_ptr<TDelDX11ShaderConst> fYUYVShaderConst;
  std::atomic<TVelInputSourceType> fSrcType{stNone};
  std::unique_ptr<TNDIRecvDX> fSrc_NDI;
  TNDIRecvDX* fNDIExt = nullptr;
  std::unique_ptr<TDelDX11Texture> fSrc_MediaTexture;
  // RGB result of the converted capture kinds, its 640 x 480 copy, and the two fields of
  // interlaced input.
  std::unique_ptr<TDelDX11RenderTarget> fSrc_MediaTexture_RT, fSrc_MediaTexture_RT_Small;
  std::array<std::unique_ptr<TDelDX11Texture>, 2> fSrc_FieldTexture;
  std::unique_ptr<TVelDeckLinkSource> fSrc_DeckLink;
  int fSrc_DeckLinkDeviceNum = 0;
  std::array<std::unique_ptr<TSrc_VideoBitmap>, kFrameSlots> fSrc_VideoBitmapList;
  std::atomic<int> fSrc_VideoBitmapList_Count{0};
  std::unique_ptr<TVelLockableObject> fSrc_VideoBitmapListLock;
  std::unique_ptr<TDelDX11RenderTarget> fWarpingTexture;
  std::unique_ptr<TDelDX11Shader> fWarpingShader;
  std::unique_ptr<TDelDX11ShaderConst> fWarpingShaderConst;
  TVelInputSourceAudio fAudio;
  std::int64_t fTag = 0;
  std::unique_ptr<TNDIRecvDX> fSrc_NDI_Proxy;
  bool fUseNDIProxy = false;
  bool fSkipNDIInitialize = false;
  std::atomic<int> fVideoPreroll{0};
  std::atomic<bool> fAudioOnly{false};
  std::unique_ptr<TVelFPS> fSrc_FPS;
  std::unique_ptr<TVelImage> fSrc_Image;
  std::unique_ptr<TVelTextSource> fTextSource;  // the text kind
  // Animation frames (GIF or sequence); the render thread reads them once fSrc_AnimCount is set.
  std::vector<std::unique_ptr<TDelDX11Texture>> fSrc_AnimTexture;
  std::atomic<int> fSrc_AnimCount{0}, fSrc_AnimSpeed{0};
  std::atomic<std::uint32_t> fSrc_StartTick{0};
  std::atomic<std::uint32_t> fSrc_Color{0};
  mutable std::mutex fMediaLock;  // the two below
  std::u16string fSrc_MediaFileName;
  std::vector<std::u16string> fSrc_MediaFileList;
  std::atomic<bool> fAnonymousThreading_SeqenceImageLoading{false}, fSequenceCancel{false};
  std::unique_ptr<TScreenCaptureInput> fScreenCapture;
  std::unique_ptr<TWebCamInput> fWebCam;
  // Each kind's own machinery.
  std::unique_ptr<TVelSourceMedia> fMedia;
  std::unique_ptr<TVelSourceSRT> fSRT;
  std::unique_ptr<TMediaListFile> fMediaListText;  // the play list's last text form, with its encoding
};
