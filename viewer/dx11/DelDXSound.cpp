/*
 * Runs a DirectSound player. InitDSound creates the device, a primary buffer in the configured
 * format and, with Use3D, the listener; Finalize releases all of it. Each fWavList entry holds a
 * secondary buffer and the duplicates made for overlapping plays. When SaveEnabled or Use3D is
 * set, an entry also keeps its WAVE image for saving and positional copies, and its volume, pan
 * and frequency are set on every buffer it owns. Streaming writes through ring cursors into an
 * entry's buffer or into the primary itself. fSnd3DMap holds positional sources, started and
 * stopped as the listener enters or leaves each one's maximum distance.
 */
#include "DelDXSound.h"

#include "Fnc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Shared by every player, this list holds each output device as two strings in turn, description
// then GUID text, so device i sits at 2i and 2i+1.
std::unique_ptr<TStringList> gSoundDeviceList;

// PCM sub-format of the extensible format record.
constexpr GUID SubTypePCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The extensible record for Format: valid bits = bits per sample, the lowest channel-count bits
// of the mask set, PCM samples.
WAVEFORMATEXTENSIBLE MakeExtensible(const WAVEFORMATEX& Format) {
  WAVEFORMATEXTENSIBLE ext{};
  ext.Format = Format;
  ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // 22 is the size of the extension that follows the 18 plain bytes.
  ext.Format.cbSize = 22;
  ext.Samples.wValidBitsPerSample = Format.wBitsPerSample;
  // Six channels give 0x3F. From 32 channels on, the shift would pass the word's width, so all
  // bits are set.
  ext.dwChannelMask = Format.nChannels >= 32 ? 0xFFFFFFFFu : (1u << Format.nChannels) - 1;
  ext.SubFormat = SubTypePCM;
  return ext;
}

// Plain PCM up to two channels; the extensible record from three on, and whenever the image
// itself says extensible (its 18 bytes alone would announce an extension that is not there).
bool NeedsExtensible(const WAVEFORMATEX& Format) {
  return Format.nChannels >= 3 || Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
}

// A buffer's format in the whole extensible record: the platform refuses to write a buffer of
// three or more channels into the plain one. The plain fields are Format's either way.
bool ReadBufferFormat(IDirectSoundBuffer* Buffer, WAVEFORMATEXTENSIBLE& Format) {
  Format = WAVEFORMATEXTENSIBLE{};
  // Passing the whole record's size lets GetFormat write the extension when the buffer has one;
  // otherwise it stays zeroed.
  return SUCCEEDED(Buffer->GetFormat(&Format.Format, sizeof Format, nullptr));
}

WAVEFORMATEX ToWaveFormatEx(const TWaveFormat18& F) {
  // The 18-byte header record is copied byte for byte, and the assertion keeps the two sizes
  // equal.
  static_assert(sizeof(WAVEFORMATEX) == sizeof(TWaveFormat18));
  WAVEFORMATEX w;
  std::memcpy(&w, &F, sizeof w);
  return w;
}

// A lock on a sound buffer in its two parts. Lock restores a lost buffer once and locks again.
class TBufferLock {
 public:
  explicit TBufferLock(IDirectSoundBuffer* Buffer) : fBuffer(Buffer) {}
  // Destruction unlocks when Unlock was not called, so early returns leave no buffer locked.
  ~TBufferLock() { Unlock(); }
  TBufferLock(const TBufferLock&) = delete;
  TBufferLock& operator=(const TBufferLock&) = delete;

  bool Lock(DWORD Offset, DWORD Size, DWORD Flags) {
    HRESULT hr = fBuffer->Lock(Offset, Size, &fPart1, &fSize1, &fPart2, &fSize2, Flags);
    // A lost buffer is restored and locked once more; a second loss counts as failure.
    if (hr == DSERR_BUFFERLOST) {
      if (FAILED(fBuffer->Restore())) return false;
      hr = fBuffer->Lock(Offset, Size, &fPart1, &fSize1, &fPart2, &fSize2, Flags);
    }
    fLocked = SUCCEEDED(hr);
    // Zeroed sizes make Size, Write and Read do nothing after a failed lock.
    if (!fLocked) fSize1 = fSize2 = 0;
    return fLocked;
  }
  bool Unlock() {
    if (!fLocked) return false;
    // The flag is cleared first, so the destructor does not unlock again even when this Unlock
    // fails.
    fLocked = false;
    return SUCCEEDED(fBuffer->Unlock(fPart1, fSize1, fPart2, fSize2));
  }
  DWORD Size() const { return fSize1 + fSize2; }
  // Copies Source over both parts in order, or fills them with Fill when Source is null.
  void Write(const void* Source, std::uint8_t Fill) {
    const auto* src = static_cast<const std::uint8_t*>(Source);
    Put(fPart1, fSize1, src, Fill);
    // The second part continues the source where the first ended, because a lock running past the
    // buffer's end wraps to its start.
    Put(fPart2, fSize2, src ? src + fSize1 : nullptr, Fill);
  }
  // Dest must hold Size() bytes.
  void Read(void* Dest) const {
    auto* dst = static_cast<std::uint8_t*>(Dest);
    if (fSize1) std::memcpy(dst, fPart1, fSize1);
    if (fSize2) std::memcpy(dst + fSize1, fPart2, fSize2);
  }

 private:
  static void Put(void* Part, DWORD Size, const std::uint8_t* Src, std::uint8_t Fill) {
    if (!Part || !Size) return;
    if (Src) std::memcpy(Part, Src, Size);
    else std::memset(Part, Fill, Size);
  }
  IDirectSoundBuffer* fBuffer;
  void* fPart1 = nullptr;
  void* fPart2 = nullptr;
  DWORD fSize1 = 0, fSize2 = 0;
  bool fLocked = false;
};

bool IsBufferPlaying(IDirectSoundBuffer* Buffer) {
  DWORD status = 0;
  // A null buffer or a failed status read counts as not playing.
  return Buffer && SUCCEEDED(Buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

DWORD BufferBytes(IDirectSoundBuffer* Buffer) {
  DSBCAPS caps{};
  caps.dwSize = sizeof caps;
  // Returns 0 when the caps cannot be read.
  return SUCCEEDED(Buffer->GetCaps(&caps)) ? caps.dwBufferBytes : 0;
}

// Each device adds its description, empty if there is none, and its GUID text, empty when Guid is
// null. Returning TRUE continues the enumeration.
BOOL CALLBACK AddSoundDevice(LPGUID Guid, LPCWSTR Description, LPCWSTR, LPVOID Context) {
  auto* list = static_cast<TStringList*>(Context);
  list->Add(Description ? std::u16string(reinterpret_cast<const char16_t*>(Description)) : u"");
  std::u16string guidText;
  if (Guid) {
    wchar_t text[40];
    if (StringFromGUID2(*Guid, text, 40) > 0) guidText = reinterpret_cast<const char16_t*>(text);
  }
  list->Add(guidText);
  return TRUE;
}

bool VectorsDiffer(const TVector3& A, const TVector3& B) {
  // Each axis is compared on its own against 1e-7, rather than the distance between the points.
  constexpr float limit = 1e-7f;
  return std::abs(static_cast<double>(A.x) - B.x) > limit || std::abs(static_cast<double>(A.y) - B.y) > limit ||
         std::abs(static_cast<double>(A.z) - B.z) > limit;
}

}  // namespace

// The shared device list is refreshed on every construction.
TDelDXSound::TDelDXSound(TWinControl* Owner) : fOwner(Owner) { UpdateSoundDeviceList(); }

TDelDXSound::~TDelDXSound() { Finalize(); }

// --- Life cycle -------------------------------------------------------------------------------------

void TDelDXSound::Loaded() {
  // Runs only with AutoInit and needs the owner's window handle to exist already; any failure is
  // reported through OnError.
  if (!AutoInit) return;
  const bool ok = fOwner && fOwner->HandleAllocated() && InitDSound(fOwner->Handle(), nullptr);
  if (!ok && OnError) OnError(this, u"DSound Initialize Error");
}

bool TDelDXSound::InitDSound(HWND Window, const GUID* Guid) {
  // A repeated init first tears down the previous device, wav list and positional sources.
  Finalize();
  if (FAILED(DirectSoundCreate(Guid, fDSound.ReleaseAndGetAddressOf(), nullptr))) return false;
  fHandle = Window;
  // PrimaryWrite asks for write-primary access. Otherwise Use8BitPrimary keeps the normal level,
  // and the primary format is then not set below.
  const DWORD level = PrimaryWrite ? DSSCL_WRITEPRIMARY : Use8BitPrimary ? DSSCL_NORMAL : DSSCL_PRIORITY;
  if (FAILED(fDSound->SetCooperativeLevel(Window, level))) return false;

  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
  if (Use3D) desc.dwFlags |= DSBCAPS_CTRL3D;
  if (PrimaryWrite) desc.dwFlags |= DSBCAPS_GETCURRENTPOSITION2;
  if (FAILED(fDSound->CreateSoundBuffer(&desc, fPrimary.ReleaseAndGetAddressOf(), nullptr))) return false;
  // ClearPrimary silences the primary and records fPrimarySize and the write cursor, which the
  // primary cursor methods need.
  ClearPrimary();

  if (!Use8BitPrimary) {
    const WAVEFORMATEXTENSIBLE format = PrimarySettingsFormat();
    if (FAILED(fPrimary->SetFormat(&format.Format))) return false;
  }

  // The flag must be set before SetListenerPos and the setters below, which return early without
  // it.
  fDSoundReady = true;
  if (Use3D && !SetListenerPos(TVector3::Create(0, 0, 0), TVector3::Create(0, 0, 1), TVector3::Create(0, 1, 0)))
    return false;
  // A new primary buffer starts at full volume whatever was recorded for the previous one.
  fMainVolume = -1;
  // 0 likewise forces the frequency factor of 1 through the equality check.
  fMainFreqFactor = 0;
  SetMainVolume(100);
  SetMainFreqFactor(1.0f);
  if (OnInitialize) OnInitialize(this);
  return true;
}

bool TDelDXSound::Finalize() {
  // OnFinalize runs while the buffers still exist. The teardown also works when nothing was ever
  // initialised.
  if (OnFinalize) OnFinalize(this);
  // The wav list and its positional sources go before the device that made their buffers.
  ClearSndEffList();
  fListener.Reset();
  fPrimary.Reset();
  fDSound.Reset();
  fPrimarySize = 0;
  fDSoundReady = false;
  return true;
}

// Built from OutputChannels, PrimaryHz and PrimaryBPS: 2 channels at 44100 Hz and 16 bits give
// block 4 and 176400 bytes per second. Three or more channels come back extensible; otherwise only
// the plain part is filled.
WAVEFORMATEXTENSIBLE TDelDXSound::PrimarySettingsFormat() const {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(OutputChannels);
  format.nSamplesPerSec = static_cast<DWORD>(PrimaryHz);
  format.wBitsPerSample = static_cast<WORD>(PrimaryBPS);
  format.nBlockAlign = static_cast<WORD>(OutputChannels * (PrimaryBPS / 8));
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  if (OutputChannels >= 3) return MakeExtensible(format);
  WAVEFORMATEXTENSIBLE plain{};
  plain.Format = format;
  return plain;
}

// --- Output devices -------------------------------------------------------------------------------

bool TDelDXSound::UpdateSoundDeviceList() {
  // The list is cleared before each enumeration, and success needs at least one device.
  if (!gSoundDeviceList) gSoundDeviceList = std::make_unique<TStringList>();
  gSoundDeviceList->Clear();
  if (FAILED(DirectSoundEnumerateW(AddSoundDevice, gSoundDeviceList.get()))) return false;
  return gSoundDeviceList->Count() > 0;
}

const TStringList* TDelDXSound::SoundDeviceList() { return gSoundDeviceList.get(); }

// Each device takes two list entries.
int TDelDXSound::GetDeviceCount() { return gSoundDeviceList ? gSoundDeviceList->Count() / 2 : 0; }

std::u16string TDelDXSound::GetDeviceName(int Index) {
  if (Index < 0 || Index >= GetDeviceCount()) return {};
  return gSoundDeviceList->Strings(2 * Index);
}

GUID TDelDXSound::GetDeviceGUID(int Index) {
  GUID guid{};
  if (Index < 0 || Index >= GetDeviceCount()) return guid;
  const std::u16string& text = gSoundDeviceList->Strings(2 * Index + 1);
  if (text.empty()) return guid;
  std::wstring wide(text.begin(), text.end());
  // An unparsable string gives the null GUID, as do an empty string and an index out of range.
  if (FAILED(IIDFromString(wide.data(), &guid))) guid = GUID{};
  return guid;
}

// --- Volume, pan, frequency --------------------------------------------------------------------------

std::int32_t TDelDXSound::PrimaryPrerollSize() const {
  // Preroll in bytes is samples x channels x bytes per sample, so 1024 samples, 2 channels and 16
  // bits give 4096.
  if (PrimaryPrerollSamples <= 0) return 0;
  return PrimaryPrerollSamples * OutputChannels * (PrimaryBPS / 8);
}

void TDelDXSound::SetMainVolume(std::int32_t Value) {
  if (!fDSoundReady) return;
  // The value is clamped before the comparison, so 150 and 100 are the same setting.
  Value = std::clamp(Value, 0, 100);
  if (Value == fMainVolume) return;
  fMainVolume = Value;
  // Only the primary buffer's volume changes; the entries keep theirs.
  fPrimary->SetVolume(PercentToDSVolume(static_cast<float>(Value)));
}

void TDelDXSound::SetMainFreqFactor(float Value) {
  // Only entries whose main buffer is playing now are retuned here.
  if (!fDSoundReady || Value == fMainFreqFactor) return;
  fMainFreqFactor = Value;
  for (TDelDXSoundWavInfo& w : fWavList)
    if (IsBufferPlaying(w.wiSndBuff.Get())) ApplyFrequency(w);
}

void TDelDXSound::ApplyFrequency(TDelDXSoundWavInfo& W) {
  // 44100 Hz x entry factor 1.5 x main factor 1.0 gives 66150 Hz, rounded to whole Hz and set on
  // the main buffer and every duplicate.
  const auto hz = static_cast<DWORD>(RoundToInt(static_cast<double>(W.wiOrgFreq) * W.wiFreqFactor * fMainFreqFactor));
  W.wiSndBuff->SetFrequency(hz);
  for (auto& dup : W.wiDupBuffs) dup->SetFrequency(hz);
}

TDelDXSoundWavInfo* TDelDXSound::PlayableWave(int Index) {
  // An entry is playable only when the device is ready, the index is valid and a main buffer
  // exists. Setters and playback go through this, while the getters read stored fields without
  // needing a buffer.
  if (!fDSoundReady || !ValidIndex(Index) || !fWavList[Index].wiSndBuff) return nullptr;
  return &fWavList[Index];
}

const TDelDXSoundWavInfo* TDelDXSound::PlayableWave(int Index) const {
  return const_cast<TDelDXSound*>(this)->PlayableWave(Index);
}

float TDelDXSound::WavVolume(int Index) const {
  return fDSoundReady && ValidIndex(Index) ? fWavList[Index].wiVolume : 0.0f;
}

void TDelDXSound::SetWavVolume(int Index, float Value) {
  TDelDXSoundWavInfo* w = PlayableWave(Index);
  // Without UseEachVolume the buffers were made without volume control, so nothing is recorded
  // either.
  if (!w || !UseEachVolume) return;
  Value = std::clamp(Value, 0.0f, 100.0f);
  // The comparison runs after clamping, and a change reaches the main buffer and all duplicates.
  if (Value == w->wiVolume) return;
  w->wiVolume = Value;
  const LONG volume = PercentToDSVolume(Value);
  w->wiSndBuff->SetVolume(volume);
  for (auto& dup : w->wiDupBuffs) dup->SetVolume(volume);
}

std::int32_t TDelDXSound::WavPan(int Index) const {
  return fDSoundReady && ValidIndex(Index) ? fWavList[Index].wiPan : 0;
}

void TDelDXSound::SetWavPan(int Index, std::int32_t Value) {
  TDelDXSoundWavInfo* w = PlayableWave(Index);
  // The pan is stored as given, and PercentToDSPan converts it for each buffer.
  if (!w || !UseEachPan || Value == w->wiPan) return;
  w->wiPan = Value;
  const LONG pan = PercentToDSPan(Value);
  w->wiSndBuff->SetPan(pan);
  for (auto& dup : w->wiDupBuffs) dup->SetPan(pan);
}

float TDelDXSound::WavFreqFactor(int Index) const {
  return fDSoundReady && ValidIndex(Index) ? fWavList[Index].wiFreqFactor : 0.0f;
}

void TDelDXSound::SetWavFreqFactor(int Index, float Value) {
  TDelDXSoundWavInfo* w = PlayableWave(Index);
  if (!w || !UseEachFreq || Value == w->wiFreqFactor) return;
  w->wiFreqFactor = Value;
  ApplyFrequency(*w);
}

bool TDelDXSound::WavExportCheck(int Index) const {
  return fDSoundReady && ValidIndex(Index) && fWavList[Index].wiExportCheck;
}

void TDelDXSound::SetWavExportCheck(int Index, bool Value) {
  // The flag only selects the entry for an export save.
  if (fDSoundReady && ValidIndex(Index)) fWavList[Index].wiExportCheck = Value;
}

// --- Buffers ---------------------------------------------------------------------------------------

DWORD TDelDXSound::WaveBufferFlags(bool To3D) const {
  // GETCURRENTPOSITION2 asks for accurate play cursors, and GLOBALFOCUS keeps sounds audible when
  // the owner window loses focus. Each control flag is added only when its Use switch is on,
  // because setting a control a buffer lacks fails.
  DWORD flags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
  if (UseEachVolume) flags |= DSBCAPS_CTRLVOLUME;
  if (UseEachPan) flags |= DSBCAPS_CTRLPAN;
  if (UseEachFreq) flags |= DSBCAPS_CTRLFREQUENCY;
  // 3D control needs both the caller's request and Use3D.
  if (To3D && Use3D) flags |= DSBCAPS_CTRL3D;
  return flags;
}

bool TDelDXSound::CreateBufferFromFormat(TDSPtr<IDirectSoundBuffer>& SndBuff, const WAVEFORMATEX* Format,
                                         std::uint32_t DataSize, bool To3D) {
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = WaveBufferFlags(To3D);
  desc.dwBufferBytes = DataSize;
  desc.lpwfxFormat = const_cast<WAVEFORMATEX*>(Format);
  return SUCCEEDED(fDSound->CreateSoundBuffer(&desc, SndBuff.ReleaseAndGetAddressOf(), nullptr));
}

bool TDelDXSound::CreateSecondaryBuffer(TDSPtr<IDirectSoundBuffer>& lpdsb, const WAVEFORMATEX* pWaveFormat,
                                        std::int32_t DataSize, bool To3D) {
  // The size must be positive, and a null format means the primary's configured format.
  if (!fDSoundReady || DataSize <= 0) return false;
  const WAVEFORMATEXTENSIBLE primaryFormat = PrimarySettingsFormat();
  // primaryFormat lives until the buffer is made, since the call below reads it through the
  // pointer.
  if (!pWaveFormat) pWaveFormat = &primaryFormat.Format;
  if (!CreateBufferFromFormat(lpdsb, pWaveFormat, static_cast<std::uint32_t>(DataSize), To3D)) return false;
  // New buffers start silent.
  ClearBuffer(lpdsb.Get());
  return true;
}

bool TDelDXSound::ClearBuffer(IDirectSoundBuffer* SndBuff) {
  if (!SndBuff) return false;
  WAVEFORMATEXTENSIBLE format;
  // The buffer's own format decides the silence value: 128 for 8-bit samples, which are unsigned,
  // and 0 for wider ones.
  if (!ReadBufferFormat(SndBuff, format)) return false;
  TBufferLock lock(SndBuff);
  // Offset and size 0 together with ENTIREBUFFER lock the whole buffer.
  if (!lock.Lock(0, 0, DSBLOCK_ENTIREBUFFER)) return false;
  lock.Write(nullptr, format.Format.wBitsPerSample > 8 ? 0 : 128);
  return lock.Unlock();
}

bool TDelDXSound::WriteBuffer(IDirectSoundBuffer* SndBuff, std::uint32_t Offset, const void* Data, std::uint32_t Size) {
  if (!SndBuff) return false;
  TBufferLock lock(SndBuff);
  // The lock wraps past the buffer's end into its start, and Write fills both parts.
  if (!lock.Lock(Offset, Size, 0)) return false;
  lock.Write(Data, 0);
  return lock.Unlock();
}

bool TDelDXSound::LoadBufferFromStream(TDSPtr<IDirectSoundBuffer>& SndBuff, TStream& S, bool To3D,
                                       std::int64_t StartPos, const TChannelVolume* pChnVol) {
  if (!fDSoundReady) return false;
  TWaveHeader header;
  // The samples are read from where ReadWaveHeader leaves the stream.
  if (!ReadWaveHeader(S, StartPos, header)) return false;
  std::vector<std::uint8_t> samples(header.DataSize);
  if (!S.ReadBuffer(samples.data(), header.DataSize)) return false;

  const WAVEFORMATEX format = ToWaveFormatEx(header.Format);
  const WAVEFORMATEXTENSIBLE ext = MakeExtensible(format);
  // The extensible record is used for three or more channels or an extensible source; otherwise
  // the plain one is used.
  if (!CreateBufferFromFormat(SndBuff, NeedsExtensible(format) ? &ext.Format : &format, header.DataSize, To3D))
    return false;
  // Channel gains change only the copy in memory, just before it is written.
  if (pChnVol) ApplyChannelGains(samples.data(), samples.size(), header.Format, *pChnVol);
  return WriteBuffer(SndBuff.Get(), 0, samples.data(), header.DataSize);
}

bool TDelDXSound::LoadBufferFromMemory(TDSPtr<IDirectSoundBuffer>& SndBuff, const void* Mem, std::int32_t MemSize,
                                       bool To3D) {
  if (!Mem || MemSize <= 0) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(Mem);
  // The memory is copied into the stream's vector, so Mem need not outlive the call.
  TMemoryStream stream(std::vector<std::uint8_t>(bytes, bytes + MemSize));
  return LoadBufferFromStream(SndBuff, stream, To3D, 0, nullptr);
}

bool TDelDXSound::LoadWaveFormatExFromStream(TStream& Stream, DSBUFFERDESC& dsbdesc, WAVEFORMATEX& WaveFormat,
                                             WAVEFORMATEXTENSIBLE& WaveFormatExt, std::int64_t& HeaderSize) {
  if (!fDSoundReady || Stream.Size() <= 0) return false;
  WaveFormat = WAVEFORMATEX{};
  WaveFormatExt = WAVEFORMATEXTENSIBLE{};
  TWaveHeader header;
  if (!ReadWaveHeader(Stream, -1, header)) return false;
  // HeaderSize counts the bytes from the image's start to its samples.
  HeaderSize = header.DataPos - header.Base;
  // The stream is left just after the sample data, so the caller can read on from there.
  Stream.SetPosition(header.DataPos + header.DataSize);
  WaveFormat = ToWaveFormatEx(header.Format);
  if (NeedsExtensible(WaveFormat)) WaveFormatExt = MakeExtensible(WaveFormat);
  dsbdesc = DSBUFFERDESC{};
  dsbdesc.dwSize = sizeof dsbdesc;
  dsbdesc.dwFlags = WaveBufferFlags(false);
  dsbdesc.dwBufferBytes = header.DataSize;
  // lpwfxFormat points into the caller's WaveFormat or WaveFormatExt, so those must outlive any
  // use of dsbdesc.
  dsbdesc.lpwfxFormat = NeedsExtensible(WaveFormat) ? &WaveFormatExt.Format : &WaveFormat;
  return true;
}

bool TDelDXSound::LoadWaveFormatExFromFile(const std::u16string& FileName, DSBUFFERDESC& dsbdesc,
                                           WAVEFORMATEX& WaveFormat, WAVEFORMATEXTENSIBLE& WaveFormatExt,
                                           std::int64_t& HeaderSize) {
  if (!FileExists(FileName)) return false;
  const auto file = TFileStream::Open(FileName, TFileMode::fmOpenRead);
  return file && LoadWaveFormatExFromStream(*file, dsbdesc, WaveFormat, WaveFormatExt, HeaderSize);
}

// --- Loading ---------------------------------------------------------------------------------------

void TDelDXSound::StoreWave(int Index, TDelDXSoundWavInfo&& P) {
  // Storing beyond the end grows the list with empty entries: with Count 2 and Index 5, entries
  // 2..4 stay empty.
  if (Index >= Count()) fWavList.resize(static_cast<std::size_t>(Index) + 1);
  fWavList[Index] = std::move(P);
}

bool TDelDXSound::LoadWavFromStream(TDelDXSoundWavInfo& P, TStream& S, std::int32_t Size,
                                    const std::u16string& WavName, const TChannelVolume* pChnVol) {
  // The entry is emptied first, so a failure leaves neither its old sound nor a buffer.
  ClearSndEff(P);
  NameToAnsi64(WavName, P.wiName);
  const std::int64_t start = S.Position();
  P.wiSndBuffSize = Size;
  P.wiFreqFactor = 1.0f;
  // The image is read whole before anything else, so that the WAVE reader stays within it.
  if (Size < 0 || Size > S.Remaining()) {
    // A negative size, or one longer than what remains, sends the stream to its end and fails.
    S.Seek(0, TSeekOrigin::soEnd);
    return false;
  }
  std::vector<std::uint8_t> image(static_cast<std::size_t>(Size));
  const bool read = S.ReadBuffer(image.data(), Size);
  // The stream is set just past the image even when reading failed, so the next entry of a list
  // starts at its own head.
  S.SetPosition(start + Size);
  if (!read) return false;

  TMemoryStream imageStream(image);
  // The reader works on imageStream. The image itself is kept only when SaveEnabled or Use3D need
  // it later, for saving or for positional copies.
  if (SaveEnabled || Use3D) P.wiMem = std::move(image);
  if (!LoadBufferFromStream(P.wiSndBuff, imageStream, false, 0, pChnVol)) return false;
  // The size becomes the buffer's real byte count, replacing the image size set above.
  P.wiSndBuffSize = static_cast<std::int32_t>(BufferBytes(P.wiSndBuff.Get()));
  DWORD hz = 0;
  P.wiSndBuff->GetFrequency(&hz);
  // wiOrgFreq is the rate the buffer was created with, the base that the frequency factors scale.
  P.wiOrgFreq = hz;
  return true;
}

bool TDelDXSound::LoadWavFromStream(int Index, TStream& S, std::int32_t Size, const std::u16string& WavName,
                                    const TChannelVolume* pChnVol) {
  // Loading into a temporary means a failure leaves the list and any entry at Index as they were.
  if (!fDSoundReady || Index < 0) return false;
  TDelDXSoundWavInfo loaded;
  if (!LoadWavFromStream(loaded, S, Size, WavName, pChnVol)) return false;
  StoreWave(Index, std::move(loaded));
  return true;
}

bool TDelDXSound::LoadEmptyWav(TDelDXSoundWavInfo& P, const WAVEFORMATEX* pWaveFormat, std::int32_t DataSize,
                               const std::u16string& WavName) {
  ClearSndEff(P);
  NameToAnsi64(WavName, P.wiName);
  P.wiSndBuffSize = DataSize;
  P.wiFreqFactor = 1.0f;
  if (!CreateSecondaryBuffer(P.wiSndBuff, pWaveFormat, DataSize, false)) return false;
  if (SaveEnabled || Use3D) {
    // Kept as a WAVE image of silence in the buffer's format, so a saved list reads it back.
    WAVEFORMATEXTENSIBLE format;
    if (!ReadBufferFormat(P.wiSndBuff.Get(), format)) return false;
    TWaveFormat18 f18;
    std::memcpy(&f18, &format.Format, sizeof f18);
    // The plain 18 bytes and the rest of the record, the extension, are passed separately to build
    // the silent image.
    P.wiMem = MakeSilentWaveImage(f18, reinterpret_cast<const std::uint8_t*>(&format) + sizeof f18,
                                  static_cast<std::uint32_t>(DataSize));
  }
  DWORD hz = 0;
  P.wiSndBuff->GetFrequency(&hz);
  P.wiOrgFreq = hz;
  return true;
}

bool TDelDXSound::LoadEmptyWav(int Index, const WAVEFORMATEX* pWaveFormat, std::int32_t DataSize,
                               const std::u16string& WavName) {
  if (!fDSoundReady || Index < 0) return false;
  TDelDXSoundWavInfo loaded;
  if (!LoadEmptyWav(loaded, pWaveFormat, DataSize, WavName)) return false;
  StoreWave(Index, std::move(loaded));
  return true;
}

int TDelDXSound::AddNewEmptyWav(const WAVEFORMATEX* pWaveFormat, std::int32_t DataSize, const std::u16string& WavName) {
  const int index = Count();
  // Appends at Count() and returns the new index, or -1.
  return LoadEmptyWav(index, pWaveFormat, DataSize, WavName) ? index : -1;
}

int TDelDXSound::AddWavFromStream(TStream& S, std::int32_t Size, const std::u16string& WavName) {
  const int index = Count();
  return LoadWavFromStream(index, S, Size, WavName, nullptr) ? index : -1;
}

int TDelDXSound::AddWavFromFile(const std::u16string& FN) {
  const int index = Count();
  return LoadWavFromFile(index, FN, nullptr) ? index : -1;
}

namespace {

// The file opened for reading with its size, when it exists and is smaller than 2 GB.
std::unique_ptr<TFileStream> OpenWaveFile(const std::u16string& FN, std::int32_t& Size) {
  if (!FileExists(FN)) return nullptr;
  auto file = TFileStream::Open(FN, TFileMode::fmOpenRead);
  if (!file || file->Size() > INT32_MAX) return nullptr;
  Size = static_cast<std::int32_t>(file->Size());
  return file;
}

}  // namespace

bool TDelDXSound::LoadWavFromFile(int Index, const std::u16string& FN, const TChannelVolume* pChnVol) {
  std::int32_t size = 0;
  const auto file = OpenWaveFile(FN, size);
  return file && LoadWavFromStream(Index, *file, size, ExtractFileNameOnly(FN), pChnVol);
}

bool TDelDXSound::ChangeWavFromStream(int Index, TStream& S, std::int32_t Size, const std::u16string& WavName) {
  if (!fDSoundReady || !ValidIndex(Index)) return false;
  // This loads straight into the existing entry, so a failure leaves it emptied, unlike the load
  // by index.
  return LoadWavFromStream(fWavList[Index], S, Size, WavName, nullptr);
}

bool TDelDXSound::ChangeWavFromFile(int Index, const std::u16string& FN) {
  if (!fDSoundReady || !ValidIndex(Index)) return false;
  std::int32_t size = 0;
  const auto file = OpenWaveFile(FN, size);
  return file && ChangeWavFromStream(Index, *file, size, ExtractFileNameOnly(FN));
}

// --- List maintenance ----------------------------------------------------------------------------------

void TDelDXSound::ClearSndEff(TDelDXSoundWavInfo& P) {
  std::memset(P.wiName, 0, sizeof P.wiName);
  P.wiVolume = 100.0f;
  P.wiMem.clear();
  // shrink_to_fit also gives back the image's memory.
  P.wiMem.shrink_to_fit();
  if (P.wiSndBuff) {
    // The main buffer and every duplicate are stopped before release.
    P.wiSndBuff->Stop();
    P.wiSndBuff.Reset();
  }
  for (auto& dup : P.wiDupBuffs) dup->Stop();
  P.wiDupBuffs.clear();
  P.wiSndBuffSize = 0;
  // -1 makes the next CopyToWav start at the buffer's write cursor.
  P.wiNextWritePos = -1;
}

bool TDelDXSound::ClearSndEff(int Index) {
  if (!ValidIndex(Index)) return false;
  ClearSndEff(fWavList[Index]);
  return true;
}

void TDelDXSound::ClearSndEffList() {
  for (TDelDXSoundWavInfo& w : fWavList) ClearSndEff(w);
  fWavList.clear();
  // Positional sources own their buffers and are cleared along with the list.
  fSnd3DMap.clear();
}

bool TDelDXSound::ClearWav(int Index) {
  // Silences the buffer's contents while the entry stays.
  return ValidIndex(Index) && ClearBuffer(fWavList[Index].wiSndBuff.Get());
}

bool TDelDXSound::DeleteWav(int Index) {
  if (!ValidIndex(Index)) return false;
  ClearSndEff(fWavList[Index]);
  // Later entries move down one index.
  fWavList.erase(fWavList.begin() + Index);
  return true;
}

bool TDelDXSound::ExchangeWav(int IndexA, int IndexB) {
  if (!ValidIndex(IndexA) || !ValidIndex(IndexB)) return false;
  std::swap(fWavList[IndexA], fWavList[IndexB]);
  return true;
}

// --- Playback ------------------------------------------------------------------------------------------

bool TDelDXSound::Play(int Index, bool Loop, bool Overlap, std::uint32_t StartBufferPos) {
  TDelDXSoundWavInfo* w = PlayableWave(Index);
  if (!w) return false;
  const DWORD flags = Loop ? DSBPLAY_LOOPING : 0;
  IDirectSoundBuffer* main = w->wiSndBuff.Get();
  // A stopped main buffer is played first, from StartBufferPos.
  if (!IsBufferPlaying(main)) {
    main->SetCurrentPosition(StartBufferPos);
    return SUCCEEDED(main->Play(0, 0, flags));
  }
  // Without Overlap a playing sound is not restarted, and the call fails.
  if (!Overlap) return false;

  // With Overlap the first idle duplicate is reused; otherwise a new one is made.
  for (auto& dup : w->wiDupBuffs) {
    DWORD status = 0;
    if (SUCCEEDED(dup->GetStatus(&status)) && !(status & DSBSTATUS_PLAYING)) {
      dup->SetCurrentPosition(StartBufferPos);
      return SUCCEEDED(dup->Play(0, 0, flags));
    }
  }
  TDSPtr<IDirectSoundBuffer> dup;
  // Duplicates share the main buffer's samples but not its settings, so volume, pan and frequency
  // are applied to the new one.
  if (FAILED(fDSound->DuplicateSoundBuffer(main, dup.GetAddressOf()))) return false;
  if (UseEachVolume) dup->SetVolume(PercentToDSVolume(w->wiVolume));
  if (UseEachPan) dup->SetPan(PercentToDSPan(w->wiPan));
  if (UseEachFreq)
    dup->SetFrequency(static_cast<DWORD>(RoundToInt(static_cast<double>(w->wiOrgFreq) * w->wiFreqFactor * fMainFreqFactor)));
  dup->SetCurrentPosition(StartBufferPos);
  const bool played = SUCCEEDED(dup->Play(0, 0, flags));
  // The duplicate is kept for reuse even when Play failed.
  w->wiDupBuffs.push_back(std::move(dup));
  return played;
}

bool TDelDXSound::Play(int Index, bool Loop, bool Overlap, TPlayTimeMS StartTime) {
  const TDelDXSoundWavInfo* w = PlayableWave(Index);
  if (!w) return false;
  WAVEFORMATEXTENSIBLE format;
  if (!ReadBufferFormat(w->wiSndBuff.Get(), format)) return false;
  // The buffer's own rate and block alignment turn the time into bytes: 500 ms at 22050 Hz, mono
  // 16-bit, is 11025 frames or 22050 bytes.
  return Play(Index, Loop, Overlap,
              TimeMSToBufferPos(StartTime.count(), format.Format.nSamplesPerSec, format.Format.nBlockAlign));
}

bool TDelDXSound::Stop(int Index) {
  TDelDXSoundWavInfo* w = PlayableWave(Index);
  if (!w) return false;
  w->wiSndBuff->Stop();
  for (auto& dup : w->wiDupBuffs) dup->Stop();
  return true;
}

void TDelDXSound::StopAll() {
  if (!fDSoundReady) return;
  for (int i = 0; i < Count(); ++i) Stop(i);
}

bool TDelDXSound::isPlaying(int Index) const {
  const TDelDXSoundWavInfo* w = PlayableWave(Index);
  // Only the main buffer counts, so a playing duplicate alone gives false.
  return w && IsBufferPlaying(w->wiSndBuff.Get());
}

std::uint32_t TDelDXSound::GetWavePlayPos(int Index) const {
  const TDelDXSoundWavInfo* w = PlayableWave(Index);
  DWORD play = 0;
  // Gives the main buffer's position only, or 0 on failure.
  if (!w || FAILED(w->wiSndBuff->GetCurrentPosition(&play, nullptr))) return 0;
  return play;
}

bool TDelDXSound::SetWavePlayPos(int Index, std::uint32_t NewPosition) {
  TDelDXSoundWavInfo* w = PlayableWave(Index);
  return w && SUCCEEDED(w->wiSndBuff->SetCurrentPosition(NewPosition));
}

std::uint32_t TDelDXSound::GetWaveDuration(int Index) const {
  const TDelDXSoundWavInfo* w = PlayableWave(Index);
  // This is the buffer's size in bytes.
  return w ? static_cast<std::uint32_t>(w->wiSndBuffSize) : 0;
}

int TDelDXSound::GetWavIndexByName(const std::u16string& WavName) const {
  for (int i = 0; i < Count(); ++i)
    if (Ansi64ToName(fWavList[i].wiName) == WavName) return i;
  return -1;
}

std::u16string TDelDXSound::GetWavName(int Index) const {
  return ValidIndex(Index) ? Ansi64ToName(fWavList[Index].wiName) : std::u16string();
}

TDelDXSoundWavInfo* TDelDXSound::GetWavInfo(int Index) { return ValidIndex(Index) ? &fWavList[Index] : nullptr; }

IDirectSoundBuffer* TDelDXSound::GetWavBuff(int Index) const {
  return ValidIndex(Index) ? fWavList[Index].wiSndBuff.Get() : nullptr;
}

// --- Sound-list stream ------------------------------------------------------------------------------

int TDelDXSound::GetExportCount() const {
  return static_cast<int>(std::count_if(fWavList.begin(), fWavList.end(),
                                        [](const TDelDXSoundWavInfo& w) { return w.wiExportCheck; }));
}

bool TDelDXSound::SaveSndEffListToStream(TStream& S, bool IsExport) {
  // Nothing is written unless SaveEnabled, which makes the loaders keep every image in wiMem.
  if (!SaveEnabled) return false;
  // The header count must match the entries written, so an export counts only the checked ones.
  if (!WriteSoundListHeader(S, IsExport ? GetExportCount() : Count())) return false;
  for (const TDelDXSoundWavInfo& w : fWavList) {
    if (IsExport && !w.wiExportCheck) continue;
    if (!WriteSoundListEntry(S, w.wiName, w.wiMem)) return false;
  }
  return true;
}

bool TDelDXSound::LoadSndEffListFromStream(TStream* S, bool IsImport) {
  // An import appends to the list, while a plain load replaces it.
  if (!IsImport) ClearSndEffList();
  std::int32_t count = 0;
  if (!S || !ReadSoundListHeader(*S, count)) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    TAnsiChar64 name;
    std::int32_t size = 0;
    if (!ReadSoundListEntryHead(*S, name, size)) return false;
    // Each image follows its head and is read with its size. The first failure stops the load and
    // keeps the entries already added.
    if (AddWavFromStream(*S, size, Ansi64ToName(name)) < 0) return false;
  }
  return true;
}

bool TDelDXSound::SaveSndEffListToFile(const std::u16string& FN) {
  MakeBackupFile(FN);
  const auto file = TFileStream::Open(FN, TFileMode::fmCreate);
  return file && SaveSndEffListToStream(*file, false);
}

bool TDelDXSound::LoadSndEffListFromFile(const std::u16string& FN) {
  if (!FileExists(FN)) return false;
  const auto file = TFileStream::Open(FN, TFileMode::fmOpenRead);
  return file && LoadSndEffListFromStream(file.get(), false);
}

// --- Streaming into buffers ------------------------------------------------------------------------

bool TDelDXSound::CopyToWav(int Index, const void* PBuffer, std::uint32_t& CopySize, bool TryLoopPlay,
                            std::uint32_t* PReadableSize) {
  if (!ValidIndex(Index)) return false;
  TDelDXSoundWavInfo& w = fWavList[Index];
  // The entry's own size and next-write position are used and advanced.
  return CopyToWav(w.wiSndBuff.Get(), PBuffer, CopySize, w.wiSndBuffSize, w.wiNextWritePos, TryLoopPlay,
                   PReadableSize);
}

bool TDelDXSound::CopyToWav(IDirectSoundBuffer* SndBuff, const void* PBuffer, std::uint32_t& CopySize,
                            std::int32_t SndBuffSize, std::int32_t& WritePos, bool TryLoopPlay,
                            std::uint32_t* PReadableSize) {
  if (PReadableSize) *PReadableSize = 0;
  const auto fail = [&] {
    CopySize = 0;
    return false;
  };
  // A block larger than the ring would overwrite itself: nothing is copied.
  if (!SndBuff || SndBuffSize <= 0 || CopySize > static_cast<std::uint32_t>(SndBuffSize)) return fail();
  DWORD play = 0, write = 0;
  if (FAILED(SndBuff->GetCurrentPosition(&play, &write))) return fail();
  // Readable bytes run from the play cursor to the write cursor, wrapping: play 9000 and write
  // 1000 in a 10000-byte buffer give 2000.
  if (PReadableSize) *PReadableSize = write - play + (play > write ? BufferBytes(SndBuff) : 0);
  // The first write after a reset starts at the write cursor.
  if (WritePos < 0) WritePos = static_cast<std::int32_t>(write);
  const std::int32_t start = WritePos;

  TBufferLock lock(SndBuff);
  // The lock wraps at the end: WritePos 9000 and size 2000 in 10000 give 1000 bytes at the end and
  // 1000 at the start.
  if (!lock.Lock(static_cast<DWORD>(start), CopySize, 0)) return fail();
  const DWORD written = lock.Size();
  lock.Write(PBuffer, 0);
  if (!lock.Unlock()) return fail();
  // CopySize reports what was actually locked and written.
  CopySize = written;
  if (PReadableSize) *PReadableSize += written;
  // The next position wraps modulo the size, so 9000 + 2000 in 10000 gives 1000; the 64-bit sum
  // cannot overflow.
  WritePos = static_cast<std::int32_t>((static_cast<std::int64_t>(start) + written) % SndBuffSize);

  if (TryLoopPlay) {
    DWORD status = 0;
    // TryLoopPlay starts a stopped buffer looping, so streaming begins with the first block
    // written.
    if (SUCCEEDED(SndBuff->GetStatus(&status)) && !(status & DSBSTATUS_PLAYING)) SndBuff->Play(0, 0, DSBPLAY_LOOPING);
  }
  return true;
}

bool TDelDXSound::RingCursors(int Index, std::int64_t& Play, std::int64_t& Next, std::int64_t& Size) const {
  // Gives the play cursor, the next write position and the size for the two size queries. The next
  // position is -1 until the first CopyToWav.
  if (!ValidIndex(Index) || !fWavList[Index].wiSndBuff) return false;
  const TDelDXSoundWavInfo& w = fWavList[Index];
  DWORD play = 0;
  if (FAILED(w.wiSndBuff->GetCurrentPosition(&play, nullptr))) return false;
  Play = play;
  Next = w.wiNextWritePos;
  Size = w.wiSndBuffSize;
  return true;
}

std::uint32_t TDelDXSound::GetWavWritableSize(int Index) const {
  std::int64_t p, n, size;
  if (!RingCursors(Index, p, n, size)) return 0;
  // Writable bytes run from the next write position round to the play cursor: play 2000 and next
  // 7000 in 10000 give 5000.
  return static_cast<std::uint32_t>(p < n ? size + p - n : p - n);
}

std::uint32_t TDelDXSound::GetWavReadableSize(int Index) const {
  std::int64_t p, n, size;
  if (!RingCursors(Index, p, n, size)) return 0;
  // Readable bytes are the other arc, from play to next: next 7000 and play 2000 give 5000.
  return static_cast<std::uint32_t>(n < p ? size + n - p : n - p);
}

bool TDelDXSound::ClearPrimary() {
  if (!fPrimary) return false;
  TBufferLock lock(fPrimary.Get());
  if (!lock.Lock(0, 0, DSBLOCK_ENTIREBUFFER)) return false;
  // Silence follows PrimaryBPS: 128 for 8-bit, 0 otherwise.
  lock.Write(nullptr, PrimaryBPS > 8 ? 0 : 128);
  if (!lock.Unlock()) return false;
  // The locked size is taken as the primary's size, on which all cursor arithmetic depends.
  fPrimarySize = static_cast<std::int32_t>(lock.Size());
  DWORD play = 0, write = 0;
  if (fPrimarySize <= 0 || FAILED(fPrimary->GetCurrentPosition(&play, &write))) return false;
  fNextWriteCursor = write;
  // With preroll the writer starts that many bytes ahead of the play cursor, wrapping: play 6000
  // with 4096 bytes of preroll in 8192 gives 1904.
  if (PrimaryPrerollSamples > 0) fNextWriteCursor = (play + PrimaryPrerollSize()) % fPrimarySize;
  return true;
}

bool TDelDXSound::PlushPrimary() {
  std::uint32_t play = 0, write = 0;
  if (!GetPrimaryCursorPos(&play, &write)) return false;
  // Resets the next write cursor as ClearPrimary does, without touching the data.
  fNextWriteCursor = PrimaryPrerollSize() <= 0 ? write : (play + PrimaryPrerollSize()) % fPrimarySize;
  return true;
}

bool TDelDXSound::GetPrimaryCursorPos(std::uint32_t* PPlayCursor, std::uint32_t* PWriteCursor) const {
  // Without a known size (the primary buffer could not be locked) no cursor arithmetic holds.
  if (!fPrimary || fPrimarySize <= 0) return false;
  DWORD play = 0, write = 0;
  if (FAILED(fPrimary->GetCurrentPosition(&play, &write))) return false;
  if (PPlayCursor) *PPlayCursor = play;
  if (PWriteCursor) *PWriteCursor = write;
  return true;
}

std::int32_t TDelDXSound::PrimaryWritableSize() const {
  std::uint32_t play = 0;
  if (!GetPrimaryCursorPos(&play, nullptr)) return 0;
  const std::int64_t p = play, n = fNextWriteCursor;
  // Free bytes run from the next write cursor round to play, and equal cursors count as a whole
  // free buffer: play 1000 and next 7000 in 8192 give 2192.
  return static_cast<std::int32_t>(p <= n ? p - n + fPrimarySize : p - n);
}

std::int32_t TDelDXSound::PrimaryBufferedSize(const std::uint32_t* pReadCursor) const {
  std::uint32_t play = 0;
  if (!GetPrimaryCursorPos(&play, nullptr)) return 0;
  const std::int64_t p = play;
  if (pReadCursor) {
    const std::int64_t r = *pReadCursor;
    // Bytes played since ReadCursor, wrapping.
    return static_cast<std::int32_t>(p >= r ? p - r : p - r + fPrimarySize);
  }
  const std::int64_t n = fNextWriteCursor;
  // Without a read cursor, this gives the bytes written ahead of play: next 7000 and play 1000
  // give 6000.
  return static_cast<std::int32_t>(p <= n ? n - p : n - p + fPrimarySize);
}

bool TDelDXSound::CopyToPrimary(const void* PBuffer, std::uint32_t CopySize) {
  if (!GetPrimaryCursorPos(nullptr, nullptr)) return false;
  TBufferLock lock(fPrimary.Get());
  // Writes at fNextWriteCursor; the caller sizes the block, for instance from PrimaryWritableSize.
  if (!lock.Lock(fNextWriteCursor, CopySize, 0)) return false;
  lock.Write(PBuffer, 0);
  if (!lock.Unlock()) return false;
  fNextWriteCursor = static_cast<std::uint32_t>((static_cast<std::uint64_t>(fNextWriteCursor) + CopySize) % fPrimarySize);
  // The primary starts looping once data is in.
  if (!IsBufferPlaying(fPrimary.Get())) fPrimary->Play(0, 0, DSBPLAY_LOOPING);
  return true;
}

bool TDelDXSound::CopyFromPrimary(void* PBuffer, std::int32_t BufferSize, std::uint32_t ReadCursor,
                                  std::uint32_t& CopySize, std::uint32_t& NextCursor) {
  CopySize = 0;
  std::uint32_t play = 0;
  if (!GetPrimaryCursorPos(&play, nullptr)) return false;
  // Without a destination, only the play cursor is reported as NextCursor, a starting point for
  // later reads.
  if (!PBuffer || BufferSize <= 0) {
    NextCursor = play;
    return false;
  }
  // Counts bytes from ReadCursor up to the play cursor, wrapping, capped at BufferSize: read 8000
  // and play 500 in 8192 give 692.
  const std::int64_t available = static_cast<std::int64_t>(play) - ReadCursor + (play < ReadCursor ? fPrimarySize : 0);
  const auto size = static_cast<std::uint32_t>(std::min<std::int64_t>(available, BufferSize));
  // With nothing new, NextCursor stays at ReadCursor and the call succeeds.
  if (size == 0) {
    NextCursor = ReadCursor;
    return true;
  }
  TBufferLock lock(fPrimary.Get());
  if (!lock.Lock(ReadCursor, size, 0)) return false;
  lock.Read(PBuffer);
  if (!lock.Unlock()) return false;
  CopySize = size;
  NextCursor = static_cast<std::uint32_t>((static_cast<std::uint64_t>(ReadCursor) + size) % fPrimarySize);
  return true;
}

// --- Positional sounds --------------------------------------------------------------------------------

bool TDelDXSound::EnsureListener() {
  // The listener interface comes from the primary buffer, is obtained once and is then kept.
  if (fListener) return true;
  return fPrimary && SUCCEEDED(fPrimary->QueryInterface(IID_IDirectSound3DListener,
                                                         reinterpret_cast<void**>(fListener.ReleaseAndGetAddressOf())));
}

void TDelDXSound::PlaySource(TDelDXSound_3DMapData& Source) {
  // The loop setting comes from the source's data, and smdPlayed records the state that
  // SetListenerPos compares against.
  Source.smdSndBuff->Play(0, 0, Source.smdCore.smdcLoop ? DSBPLAY_LOOPING : 0);
  Source.smdPlayed = true;
}

bool TDelDXSound::SetListenerPos(const TVector3& Pos, const TVector3& Front, const TVector3& Top) {
  if (!fDSoundReady) return false;
  bool changed = false;
  if (!fListener) {
    if (!EnsureListener()) return false;
    // A freshly obtained listener always has its position written.
    changed = true;
  }
  changed = changed || VectorsDiffer(Pos, fListenerPos) || VectorsDiffer(Front, fListenerFront) ||
            VectorsDiffer(Top, fListenerTop);
  // An unchanged listener returns false and leaves the sources alone.
  if (!changed) return false;
  fListenerPos = Pos;
  fListenerFront = Front;
  fListenerTop = Top;
  // Position and orientation are deferred and committed together.
  if (FAILED(fListener->SetPosition(Pos.x, Pos.y, Pos.z, DS3D_DEFERRED)) ||
      FAILED(fListener->SetOrientation(Front.x, Front.y, Front.z, Top.x, Top.y, Top.z, DS3D_DEFERRED)) ||
      FAILED(fListener->CommitDeferredSettings()))
    return false;

  // Each source plays while the listener is within its maximum distance and stops once beyond it:
  // with a maximum of 50, a listener 60 away stops it.
  for (TDelDXSound_3DMapData& source : fSnd3DMap) {
    const bool inRange = source.smdCore.smdcMaxDist >= Vector3Distance(source.smdCore.smdcPos, Pos);
    if (inRange && !source.smdPlayed) {
      PlaySource(source);
    } else if (!inRange && source.smdPlayed) {
      source.smdSndBuff->Stop();
      source.smdPlayed = false;
    }
  }
  return true;
}

std::int32_t TDelDXSound::AddSnd3DMap(const TDelDXSound_3DMapDataCore& Data) {
  // Needs Use3D, a ready device, a valid sound index and a listener, and returns -1 otherwise.
  if (!Use3D || !fDSoundReady || !ValidIndex(Data.smdcSndIndex) || !EnsureListener()) return -1;
  const TDelDXSoundWavInfo& wave = fWavList[Data.smdcSndIndex];
  TDelDXSound_3DMapData source;
  source.smdCore = Data;
  // The source gets its own 3D buffer built from the entry's kept WAVE image, which Use3D makes
  // the loaders keep.
  if (!LoadBufferFromMemory(source.smdSndBuff, wave.wiMem.data(), wave.wiMemSize(), true)) return -1;
  if (FAILED(source.smdSndBuff->QueryInterface(IID_IDirectSound3DBuffer,
                                               reinterpret_cast<void**>(source.smdSnd3DBuff.GetAddressOf()))))
    return -1;
  const TVector3& pos = Data.smdcPos;
  source.smdSnd3DBuff->SetPosition(pos.x, pos.y, pos.z, DS3D_DEFERRED);
  source.smdSnd3DBuff->SetMinDistance(Data.smdcMinDist, DS3D_DEFERRED);
  source.smdSnd3DBuff->SetMaxDistance(Data.smdcMaxDist, DS3D_DEFERRED);
  // The three deferred settings take effect with one commit through the listener.
  fListener->CommitDeferredSettings();

  // IDs only increase, so they stay unique across deletions, unlike indices.
  source.smdID = fSnd3DMapNextID++;
  // A new source starts only when enabled and within reach of the listener's last position.
  if (Data.smdcEnabled && Data.smdcMaxDist >= Vector3Distance(pos, fListenerPos)) PlaySource(source);
  fSnd3DMap.push_back(std::move(source));
  return fSnd3DMap.back().smdID;
}

bool TDelDXSound::DeleteSnd3DMapByIndex(int Index) {
  if (Index < 0 || Index >= Snd3DMapCount()) return false;
  // The last source moves into the gap, so indices change but IDs do not.
  if (Index != Snd3DMapCount() - 1) fSnd3DMap[Index] = std::move(fSnd3DMap.back());
  fSnd3DMap.pop_back();
  return true;
}

bool TDelDXSound::DeleteSnd3DMapByID(std::int32_t ID) {
  for (int i = 0; i < Snd3DMapCount(); ++i)
    if (fSnd3DMap[i].smdID == ID) return DeleteSnd3DMapByIndex(i);
  return false;
}

const TDelDXSound_3DMapData* TDelDXSound::Snd3DMapDataByIndex(int Index) const {
  return Index >= 0 && Index < Snd3DMapCount() ? &fSnd3DMap[Index] : nullptr;
}

const TDelDXSound_3DMapData* TDelDXSound::Snd3DMapDataByID(std::int32_t ID) const {
  for (const TDelDXSound_3DMapData& source : fSnd3DMap)
    if (source.smdID == ID) return &source;
  return nullptr;
}
