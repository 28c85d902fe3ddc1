// The input source's settings record (what is written for the current kind, and a source set up
// again from a record) and its play list's text form.
#include "VelInputSource.h"

#include "DelDX11.h"
#include "MediaListFile.h"
#include "SourceSettingsRecord.h"
#include "ScreenCaptureInput.h"
#include "VelInputSourceSRT.h"
#include "TextObjectList.h"
#include "WebCamInput.h"
#if VOR_WITH_MEDIA
#include "VelInputSourceMedia.h"
#endif

TSourceSettings TVelInputSource::CurrentSettings() {
  TSourceSettings settings;
  settings.Kind = SrcType();
  if (fSrc_NDI) {
    const TNDISource source = fSrc_NDI->Source();
    settings.NDIName = source.Name;
    settings.NDIUrl = source.Url;
  }
  settings.MediaFileName = MediaFileName();
  settings.Color = SrcColor();
  settings.DeckLinkDeviceNum = DeckLinkDeviceNum();
  settings.WebCamVideoDeviceName = WebCamVideoDeviceName();
  settings.WebCamAudioDeviceName = WebCamAudioDeviceName();
  settings.ScreenCaptureMonIndex = ScreenCaptureMonIndex();
  settings.MouseCapture = MouseCaptureInScreenCaptureMode();
  settings.SRTPortNumber = SRTPortNumber();
  return settings;
}

bool TVelInputSource::SaveToStream(TStream* S) {
  if (!S)
    return false;
  TVelLockGuard self(*this);
  return WriteSourceSettings(*S, CurrentSettings(), TextObjectList());
}

void TVelInputSource::KeepSettings(const TSourceSettings& Settings) {
  TVelLockGuard self(*this);
  // The SRT kind starts listening when it is switched to, so its port goes in first. A source that
  // listens already moves to the new port in its set-up.
  if (Settings.Kind == stSRT && SrcType() != stSRT)
    fSRT->SetPort(Settings.SRTPortNumber);
}

void TVelInputSource::StartFromSettings(const TSourceSettings& Settings, std::unique_ptr<TTextObjectList> Text,
                                        bool LoadVideoFileName, std::uint64_t VideoScreenHandle, bool Mute,
                                        bool NDIInitSkip, const std::u16string& PathLibAV) {
  switch (Settings.Kind) {
    case stNDI: {
      const TNDISource source{Settings.NDIName, Settings.NDIUrl};
      if (!NDIInitSkip)
        Initialize(source, true, true);
      else if (fSrc_NDI)
        fSrc_NDI->SetSource(source);  // remembered, not received
      break;
    }
    case stImage:
      SetMediaFileName(Settings.MediaFileName);
      Initialize(Settings.MediaFileName, 0, false, u"", true);
      break;
    case stColor:
      Initialize(Settings.Color);
      break;
    case stVideo: {
      if (!LoadVideoFileName) {
        SetMediaFileName(u"");
        break;
      }
      // A play list there is plays from its first entry.
      const std::vector<std::u16string> list = PlayListNames();
      const std::u16string name = list.empty() ? Settings.MediaFileName : list.front();
      SetMediaFileName(name);
      Initialize(name, VideoScreenHandle, Mute, PathLibAV, true);
      break;
    }
    case stText: {
      TDelDX11LockGuard engine(fDelDX11);
      if (TTextObjectList* list = TextObjectList())
        list->Assign(Text.get());
      break;
    }
    case stSequenceImages:
      SetMediaFileName(Settings.MediaFileName);
      Initialize_SequenceImages(Settings.MediaFileName);
      break;
    case stScreenCapture:
      try {
        Initialize_ScreenCapture(Settings.ScreenCaptureMonIndex, Settings.MouseCapture);
      } catch (...) {
        DoLog("LoadFromStream.Initialize_ScreenCapture() except.");
      }
      break;
    case stWGC:
      // Without the capture library the kind stays set; the monitor and the cursor flag are kept
      // for a later start (and a later save).
      if (!Initialize_WGC(Settings.ScreenCaptureMonIndex, Settings.MouseCapture))
        fScreenCapture->KeepSettings(Settings.ScreenCaptureMonIndex, Settings.MouseCapture);
      break;
    case stDeckLink:
      // The device number goes to the device for its own start; nothing is opened here.
      SetDeckLinkDeviceNum(Settings.DeckLinkDeviceNum);
      if (fSrc_DeckLink)
        fSrc_DeckLink->SetDeviceNum(Settings.DeckLinkDeviceNum);
      break;
    case stWebCam:
      if (!LoadVideoFileName)
        fWebCam->ForgetDeviceNames();
      else if (Initialize_WebCam(Settings.WebCamVideoDeviceName, true, 0))
        Initialize_WebCamAudio(WebCamAudioDeviceID(), Settings.WebCamAudioDeviceName);
      break;
    case stSRT:
      Initialize_SRT(Settings.SRTPortNumber);
      break;
    default:
      break;
  }
}

bool TVelInputSource::LoadFromStream(TStream* S, bool LoadVideoFileName, std::uint64_t VideoScreenHandle, bool Mute,
                                     bool NDIInitSkip, const std::u16string& PathLibAV) {
  if (!S)
    return false;
  TSourceSettings settings;
  auto text = std::make_unique<TTextObjectList>(fDelDX11);
  if (!ReadSourceSettings(*S, LoadVideoFileName, settings, text.get())) {
    DoLog("LoadFromStream: the settings record is cut short or damaged.");
    return false;
  }
  KeepSettings(settings);
  SetSrcType(settings.Kind);
  StartFromSettings(settings, std::move(text), LoadVideoFileName, VideoScreenHandle, Mute, NDIInitSkip, PathLibAV);
  return true;
}

// ------------------------------------------------------------------------------- play list files

#if VOR_WITH_MEDIA
std::vector<std::u16string> TVelInputSource::PlayListNames() const { return fMedia->MediaFileNames(); }

bool TVelInputSource::TakeMediaList(std::unique_ptr<TMediaListFile> List, bool FromFile) {
  if (!fMedia)
    return false;
  fMedia->ReplaceList(List->Names, FromFile);
  fMediaListText = std::move(List);
  return true;
}

TMediaListFile* TVelInputSource::MediaListToSave() {
  if (!fMedia || !fMedia->HasList())
    return nullptr;
  if (!fMediaListText)
    fMediaListText = std::make_unique<TMediaListFile>();
  fMediaListText->Names = fMedia->MediaFileNames();
  return fMediaListText.get();
}
#else
std::vector<std::u16string> TVelInputSource::PlayListNames() const { return {}; }
bool TVelInputSource::TakeMediaList(std::unique_ptr<TMediaListFile>, bool) { return false; }
TMediaListFile* TVelInputSource::MediaListToSave() { return nullptr; }
#endif

bool TVelInputSource::LoadMediaFileList(const std::u16string& SrcFN) {
  auto list = std::make_unique<TMediaListFile>();
  if (!list->LoadFromFile(SrcFN) || !TakeMediaList(std::move(list), true))
    return false;
  // Set once the list is in place: emptying an old list clears the name.
  SetMediaFileName(SrcFN);
  return true;
}

bool TVelInputSource::LoadMediaFileList(TStream* SrcS) {
  auto list = std::make_unique<TMediaListFile>();
  return SrcS && list->LoadFromStream(*SrcS) && TakeMediaList(std::move(list), false);
}

bool TVelInputSource::SaveMediaFileList(const std::u16string& DstFN) {
  const TMediaListFile* list = MediaListToSave();
  return list && list->SaveToFile(DstFN);
}

bool TVelInputSource::SaveMediaFileList(TStream* DstS) {
  const TMediaListFile* list = DstS ? MediaListToSave() : nullptr;
  return list && list->SaveToStream(*DstS);
}
