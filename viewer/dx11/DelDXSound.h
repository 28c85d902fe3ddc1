#pragma once
// The DirectSound player: one device on a window with its primary buffer, and a list of waves, each
// in a secondary buffer of its own with volume, pan and frequency on top of a main volume and a
// main frequency factor. Overlapping plays of a wave use duplicate buffers. The list saves to and
// loads from a sound-list stream; audio can be streamed into a wave's buffer as a ring, or into
// and out of the primary buffer (write-primary level only); with Use3D, a listener and sources
// placed in space play while the listener is within their range.
//
// No locks: one thread uses a player, or the caller serialises. Failures answer False, 0 or -1;
// the only message is "DSound Initialize Error" through OnError when the automatic start fails.

#include "DelDXFnc.h"
#include "DelDXSound_Format.h"
#include "Forms.h"
#include "StringList.h"
#include "VelMath.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

template <typename T>
using TDSPtr = Microsoft::WRL::ComPtr<T>;

using TDXErrorEvent = std::function<void(TObject* Sender, const std::u16string& ErrStr)>;
// A play start given as a time rather than a byte position.
using TPlayTimeMS = std::chrono::duration<double, std::milli>;

// One wave of the list. A record made to fill a gap holds nothing (zero values, no buffer).
struct TDelDXSoundWavInfo {
  TAnsiChar64 wiName{};                 // system code page, zero-padded, no terminator at 64 bytes
  std::vector<std::uint8_t> wiMem;      // the wave's RIFF image, kept with SaveEnabled or Use3D
  TDSPtr<IDirectSoundBuffer> wiSndBuff;
  float wiVolume = 0;                   // 0..100
  std::uint32_t wiOrgFreq = 0;          // Hz, read after loading
  float wiFreqFactor = 0;
  std::vector<TDSPtr<IDirectSoundBuffer>> wiDupBuffs;  // for overlapping plays
  std::int32_t wiSndBuffSize = 0;       // bytes
  std::int32_t wiNextWritePos = 0;      // ring write position; -1 before the first write
  bool wiExportCheck = false;
  std::int32_t wiPan = 0;               // -100..100, stored unconverted

  std::int32_t wiMemSize() const { return static_cast<std::int32_t>(wiMem.size()); }
};

// A positional source as the caller describes it.
struct TDelDXSound_3DMapDataCore {
  bool smdcEnabled = false;    // start at once when added within range
  std::int32_t smdcSndIndex = 0;
  TVector3 smdcPos{};
  float smdcMinDist = 0;
  float smdcMaxDist = 0;       // also the range within which the source plays
  bool smdcLoop = false;
};

// A positional source as the player keeps it.
struct TDelDXSound_3DMapData {
  TDelDXSound_3DMapDataCore smdCore;
  std::int32_t smdID = 0;
  TDSPtr<IDirectSoundBuffer> smdSndBuff;
  TDSPtr<IDirectSound3DBuffer> smdSnd3DBuff;
  bool smdPlayed = false;
};

class TDelDXSound : public TObject {
 public:
  // Owner: the window control the automatic start opens the device on.
  explicit TDelDXSound(TWinControl* Owner = nullptr);
  ~TDelDXSound() override;
  TDelDXSound(const TDelDXSound&) = delete;
  TDelDXSound& operator=(const TDelDXSound&) = delete;

  // --- Life cycle --------------------------------------------------------------------------------
  // With AutoInit: InitDSound on the owner's window and the default device; on failure OnError
  // gets "DSound Initialize Error".
  void Loaded();
  // Opens the device (Guid null: the default one) with the cooperative level the settings ask
  // for, its primary buffer and format. Finalizes first.
  bool InitDSound(HWND Window, const GUID* Guid);
  // Raises OnFinalize (ready or not), empties the waves and sources, releases the device.
  bool Finalize();

  // --- Output devices: one list for the whole program, description then GUID text per device
  static bool UpdateSoundDeviceList();
  static const TStringList* SoundDeviceList();
  static int GetDeviceCount();
  static std::u16string GetDeviceName(int Index);
  // All zeros for the default device, an index out of range or a text that is no GUID.
  static GUID GetDeviceGUID(int Index);
  int DeviceCount() const { return GetDeviceCount(); }

  // --- Settings (read by InitDSound and by buffers made afterwards) -----------------------------
  bool AutoInit = true;
  bool Use3D = false;
  bool Use8BitPrimary = false;  // normal level, primary format left alone
  bool UseEachVolume = false;
  bool UseEachPan = false;
  bool UseEachFreq = false;
  bool PrimaryWrite = false;    // write-primary level: the primary operations below work
  bool SaveEnabled = false;     // keep every loaded wave's image (needed to save the list)
  std::int32_t PrimaryHz = 44100;
  std::int32_t PrimaryBPS = 16;
  std::int32_t OutputChannels = 2;
  std::int32_t PrimaryPrerollSamples = 1600;
  TNotifyEvent OnInitialize;
  TNotifyEvent OnFinalize;
  TDXErrorEvent OnError;

  bool DSoundReady() const { return fDSoundReady; }
  HWND Handle() const { return fHandle; }
  IDirectSound* DSound() const { return fDSound.Get(); }
  IDirectSoundBuffer* Primary() const { return fPrimary.Get(); }
  int Count() const { return static_cast<int>(fWavList.size()); }
  std::int32_t PrimarySize() const { return fPrimarySize; }
  std::int32_t PrimaryPrerollSize() const;

  std::int32_t MainVolume() const { return fMainVolume; }
  void SetMainVolume(std::int32_t Value);
  float MainFreqFactor() const { return fMainFreqFactor; }
  void SetMainFreqFactor(float Value);

  // Per wave; reads answer 0 or False unless ready and the index is valid; writes need a buffer
  // and (for volume, pan, frequency) the matching UseEach setting.
  float WavVolume(int Index) const;
  void SetWavVolume(int Index, float Value);
  std::int32_t WavPan(int Index) const;
  void SetWavPan(int Index, std::int32_t Value);
  float WavFreqFactor(int Index) const;
  void SetWavFreqFactor(int Index, float Value);
  bool WavExportCheck(int Index) const;
  void SetWavExportCheck(int Index, bool Value);

  // --- Loading (the load operations grow the list up to Index) ----------------------------------
  // A silent wave of DataSize bytes; pWaveFormat null means PCM in the primary settings.
  int AddNewEmptyWav(const WAVEFORMATEX* pWaveFormat, std::int32_t DataSize, const std::u16string& WavName);
  bool LoadEmptyWav(int Index, const WAVEFORMATEX* pWaveFormat, std::int32_t DataSize, const std::u16string& WavName);
  int AddWavFromFile(const std::u16string& FN);
  int AddWavFromStream(TStream& S, std::int32_t Size, const std::u16string& WavName);
  bool LoadWavFromFile(int Index, const std::u16string& FN, const TChannelVolume* pChnVol);
  // Loads the Size-byte WAVE image at the stream's position; the stream ends behind it whatever
  // the outcome. A Size beyond the stream's end is refused.
  bool LoadWavFromStream(int Index, TStream& S, std::int32_t Size, const std::u16string& WavName,
                         const TChannelVolume* pChnVol);
  // Replace an existing wave; a failed load leaves the entry empty.
  bool ChangeWavFromFile(int Index, const std::u16string& FN);
  bool ChangeWavFromStream(int Index, TStream& S, std::int32_t Size, const std::u16string& WavName);

  // --- List maintenance (these work whether or not the player is ready) -------------------------
  bool DeleteWav(int Index);
  bool ExchangeWav(int IndexA, int IndexB);
  bool ClearWav(int Index);  // silences the buffer
  bool ClearSndEff(int Index);
  void ClearSndEffList();    // every wave and every positional source

  // --- Playback ----------------------------------------------------------------------------------
  // A wave not playing starts at StartBufferPos; a playing one starts again on a free or new
  // duplicate buffer only with Overlap.
  bool Play(int Index, bool Loop, bool Overlap, std::uint32_t StartBufferPos);
  bool Play(int Index, bool Loop, bool Overlap, TPlayTimeMS StartTime);
  bool Stop(int Index);
  void StopAll();
  bool isPlaying(int Index) const;
  std::uint32_t GetWavePlayPos(int Index) const;
  bool SetWavePlayPos(int Index, std::uint32_t NewPosition);
  std::uint32_t GetWaveDuration(int Index) const;  // bytes of the buffer

  int GetWavIndexByName(const std::u16string& WavName) const;
  std::u16string GetWavName(int Index) const;
  TDelDXSoundWavInfo* GetWavInfo(int Index);
  IDirectSoundBuffer* GetWavBuff(int Index) const;

  // --- Buffers -----------------------------------------------------------------------------------
  bool CreateSecondaryBuffer(TDSPtr<IDirectSoundBuffer>& lpdsb, const WAVEFORMATEX* pWaveFormat,
                             std::int32_t DataSize, bool To3D);
  // Fills the buffer with silence (0, or 128 for 8-bit samples).
  static bool ClearBuffer(IDirectSoundBuffer* SndBuff);
  // Copies Size bytes at Offset, restoring a lost buffer once.
  static bool WriteBuffer(IDirectSoundBuffer* SndBuff, std::uint32_t Offset, const void* Data, std::uint32_t Size);
  // A buffer holding the WAVE image at StartPos (the current position when negative), its samples
  // scaled by the gains when given.
  bool LoadBufferFromStream(TDSPtr<IDirectSoundBuffer>& SndBuff, TStream& S, bool To3D, std::int64_t StartPos,
                            const TChannelVolume* pChnVol);
  bool LoadBufferFromMemory(TDSPtr<IDirectSoundBuffer>& SndBuff, const void* Mem, std::int32_t MemSize, bool To3D);
  // The buffer description of the WAVE image at the stream's position, without making a buffer.
  // dsbdesc points at WaveFormat, or at WaveFormatExt from 3 channels on; HeaderSize is the offset
  // of the samples in the image; the stream ends behind the samples.
  bool LoadWaveFormatExFromStream(TStream& Stream, DSBUFFERDESC& dsbdesc, WAVEFORMATEX& WaveFormat,
                                  WAVEFORMATEXTENSIBLE& WaveFormatExt, std::int64_t& HeaderSize);
  bool LoadWaveFormatExFromFile(const std::u16string& FileName, DSBUFFERDESC& dsbdesc, WAVEFORMATEX& WaveFormat,
                                WAVEFORMATEXTENSIBLE& WaveFormatExt, std::int64_t& HeaderSize);

  // --- Sound-list stream ---------------------------------------------------------------------------
  // Needs SaveEnabled. IsExport writes only the waves whose WavExportCheck is set.
  bool SaveSndEffListToStream(TStream& S, bool IsExport);
  // Without IsImport the player is emptied first. Stops with False at the first entry that fails.
  bool LoadSndEffListFromStream(TStream* S, bool IsImport);
  // Moves an existing file aside as its backup first.
  bool SaveSndEffListToFile(const std::u16string& FN);
  bool LoadSndEffListFromFile(const std::u16string& FN);
  int GetExportCount() const;

  // --- Streaming into buffers ------------------------------------------------------------------------
  // Writes CopySize bytes into wave Index's buffer as a ring, behind the previous write (the first
  // at the buffer's write cursor). CopySize becomes what was written (0 on failure, untouched for
  // an invalid index). TryLoopPlay starts a stopped buffer looping. *PReadableSize gets the data
  // waiting before the write plus what was written.
  bool CopyToWav(int Index, const void* PBuffer, std::uint32_t& CopySize, bool TryLoopPlay,
                 std::uint32_t* PReadableSize);
  bool CopyToWav(IDirectSoundBuffer* SndBuff, const void* PBuffer, std::uint32_t& CopySize, std::int32_t SndBuffSize,
                 std::int32_t& WritePos, bool TryLoopPlay, std::uint32_t* PReadableSize);
  std::uint32_t GetWavWritableSize(int Index) const;
  std::uint32_t GetWavReadableSize(int Index) const;

  // Primary buffer (write-primary level): silence it and learn its size; restart the next-write
  // cursor a preroll ahead of the play cursor.
  bool ClearPrimary();
  bool PlushPrimary();
  bool GetPrimaryCursorPos(std::uint32_t* PPlayCursor, std::uint32_t* PWriteCursor) const;
  std::int32_t PrimaryWritableSize() const;
  // Without a read cursor: the bytes between the play cursor and the next-write cursor. With one:
  // the bytes played since the read cursor (what CopyFromPrimary would read).
  std::int32_t PrimaryBufferedSize(const std::uint32_t* pReadCursor) const;
  // Writes at the next-write cursor (zeros when PBuffer is null) and keeps the primary buffer playing.
  bool CopyToPrimary(const void* PBuffer, std::uint32_t CopySize);
  // Reads what has been played since ReadCursor, at most BufferSize bytes; NextCursor is where the
  // next read starts (the play cursor when no buffer is given).
  bool CopyFromPrimary(void* PBuffer, std::int32_t BufferSize, std::uint32_t ReadCursor, std::uint32_t& CopySize,
                       std::uint32_t& NextCursor);

  // --- Positional sounds (Use3D) ---------------------------------------------------------------------
  // Moves the listener; True when it moved and every call succeeded. Sources coming into range
  // start, those falling out of it stop.
  bool SetListenerPos(const TVector3& Pos, const TVector3& Front, const TVector3& Top);
  const TVector3& ListenerPos() const { return fListenerPos; }
  // The new source's identifier, or -1. The wave must hold a kept image.
  std::int32_t AddSnd3DMap(const TDelDXSound_3DMapDataCore& Data);
  // Moves the last source into the freed place; identifiers never change.
  bool DeleteSnd3DMapByIndex(int Index);
  bool DeleteSnd3DMapByID(std::int32_t ID);
  const TDelDXSound_3DMapData* Snd3DMapDataByIndex(int Index) const;
  const TDelDXSound_3DMapData* Snd3DMapDataByID(std::int32_t ID) const;
  int Snd3DMapCount() const { return static_cast<int>(fSnd3DMap.size()); }

 private:
  bool ValidIndex(int Index) const { return Index >= 0 && Index < Count(); }
  // Ready, a valid index and a buffer.
  TDelDXSoundWavInfo* PlayableWave(int Index);
  const TDelDXSoundWavInfo* PlayableWave(int Index) const;
  DWORD WaveBufferFlags(bool To3D) const;
  // PCM in PrimaryHz, PrimaryBPS and OutputChannels: plain up to two channels (only .Format is
  // meaningful), extensible from three on.
  WAVEFORMATEXTENSIBLE PrimarySettingsFormat() const;
  bool CreateBufferFromFormat(TDSPtr<IDirectSoundBuffer>& SndBuff, const WAVEFORMATEX* Format, std::uint32_t DataSize,
                              bool To3D);
  void ApplyFrequency(TDelDXSoundWavInfo& W);
  void ClearSndEff(TDelDXSoundWavInfo& P);
  // The record forms of the loaders: they work on P directly.
  bool LoadWavFromStream(TDelDXSoundWavInfo& P, TStream& S, std::int32_t Size, const std::u16string& WavName,
                         const TChannelVolume* pChnVol);
  bool LoadEmptyWav(TDelDXSoundWavInfo& P, const WAVEFORMATEX* pWaveFormat, std::int32_t DataSize,
                    const std::u16string& WavName);
  // Moves a loaded record to Index, growing the list when it is shorter.
  void StoreWave(int Index, TDelDXSoundWavInfo&& P);
  // The play cursor, ring write position and size of wave Index's buffer.
  bool RingCursors(int Index, std::int64_t& Play, std::int64_t& Next, std::int64_t& Size) const;
  bool EnsureListener();
  void PlaySource(TDelDXSound_3DMapData& Source);

  TWinControl* fOwner;
  bool fDSoundReady = false;
  TDSPtr<IDirectSound> fDSound;
  TDSPtr<IDirectSoundBuffer> fPrimary;
  std::int32_t fPrimarySize = 0;
  TDSPtr<IDirectSound3DListener> fListener;
  TVector3 fListenerPos{}, fListenerFront{}, fListenerTop{};
  HWND fHandle = nullptr;
  std::vector<TDelDXSoundWavInfo> fWavList;
  std::vector<TDelDXSound_3DMapData> fSnd3DMap;
  std::int32_t fSnd3DMapNextID = 0;
  std::int32_t fMainVolume = 0;
  float fMainFreqFactor = 0;
  std::uint32_t fNextWriteCursor = 0;
};
