// The DirectSound player on the platform's real DirectSound (under Wine: a null output device,
// whose clock runs faster than real time, so no test asserts audio timing).
#include "DelDXSound.h"

#include "WaveTestImages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

// Bytes of a buffer, read under a lock.
std::vector<std::uint8_t> BufferBytes(IDirectSoundBuffer* Buffer, DWORD Offset, DWORD Size) {
  // Lock may hand back two regions when Offset + Size runs past the end of the circular buffer:
  // the first runs to the end and the second from the start, and both are joined here in play
  // order.
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  std::vector<std::uint8_t> out;
  // A failed lock yields an empty vector, so the caller's comparison fails instead of reading
  // through null pointers.
  if (FAILED(Buffer->Lock(Offset, Size, &p1, &n1, &p2, &n2, 0))) return out;
  out.assign(static_cast<std::uint8_t*>(p1), static_cast<std::uint8_t*>(p1) + n1);
  if (p2) out.insert(out.end(), static_cast<std::uint8_t*>(p2), static_cast<std::uint8_t*>(p2) + n2);
  Buffer->Unlock(p1, n1, p2, n2);
  return out;
}

// The result of GetStatus is not checked; on failure status stays 0, which both callers read as
// stopped and not looping.
DWORD Status(IDirectSoundBuffer* Buffer) {
  DWORD status = 0;
  Buffer->GetStatus(&status);
  return status;
}

// A null buffer counts as not playing, so checks on an entry without a buffer answer false rather
// than crash.
bool Playing(IDirectSoundBuffer* Buffer) { return Buffer && (Status(Buffer) & DSBSTATUS_PLAYING); }

// Fixture holding one window and at most one player; each Open builds a new player on that window.
class SoundPlayer : public ::testing::Test {
 protected:
  // A player on the test window with the settings Setup makes; the test fails when it cannot open.
  TDelDXSound& Open(const std::function<void(TDelDXSound&)>& Setup = {}) {
    // Assigning the new player destroys the previous one, so a reference returned by an earlier
    // Open must not be used after the next Open. Setup runs before InitDSound, so flags such as
    // PrimaryWrite, SaveEnabled or Use3D are in place when the device starts.
    fPlayer = std::make_unique<TDelDXSound>(&fWindow);
    if (Setup) Setup(*fPlayer);
    // EXPECT rather than ASSERT: a failed start is recorded, but the player is still returned and
    // the test body runs on.
    EXPECT_TRUE(fPlayer->InitDSound(fWindow.Handle(), nullptr));
    return *fPlayer;
  }

  static int AddWave(TDelDXSound& Player, const TestWave& Wave, const std::u16string& Name) {
    TMemoryStream s(MakeWave(Wave));
    return Player.AddWavFromStream(s, static_cast<std::int32_t>(s.Size()), Name);
  }

  // A silent 16-bit mono wave of Bytes bytes at 8000 Hz.
  static int AddEmpty(TDelDXSound& Player, std::int32_t Bytes, const std::u16string& Name = u"ring") {
    // Fields in order: PCM tag, 1 channel, 8000 frames a second, 16000 bytes a second (8000 × 2),
    // 2 bytes a frame, 16 bits and no extra bytes.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    return Player.AddNewEmptyWav(&format, Bytes, Name);
  }

  // Declared before fPlayer, so the player is destroyed first and never outlives the window it was
  // opened on.
  TWinControl fWindow{nullptr, 64, 64, u"sound"};
  std::unique_ptr<TDelDXSound> fPlayer;
};

// --- Device and cooperative levels ------------------------------------------------------------------

TEST_F(SoundPlayer, OpensOnTheWindowAndRaisesItsEvents) {
  // The handlers are set in Setup, before InitDSound, so the events raised by that very start are
  // counted.
  int initialized = 0, finalized = 0;
  TDelDXSound& snd = Open([&](TDelDXSound& s) {
    s.OnInitialize = [&](TObject*) { ++initialized; };
    s.OnFinalize = [&](TObject*) { ++finalized; };
  });
  EXPECT_TRUE(snd.DSoundReady());
  EXPECT_EQ(snd.Handle(), fWindow.Handle());
  EXPECT_EQ(snd.MainVolume(), 100);
  EXPECT_EQ(snd.MainFreqFactor(), 1.0f);
  EXPECT_EQ(initialized, 1);
  EXPECT_EQ(finalized, 1);  // the start finalises first, ready or not
  WAVEFORMATEX format{};
  ASSERT_HRESULT_SUCCEEDED(snd.Primary()->GetFormat(&format, sizeof format, nullptr));
  EXPECT_EQ(format.nSamplesPerSec, 44100u);
  EXPECT_EQ(format.nChannels, 2);

  // A second start finalises the first.
  ASSERT_TRUE(snd.InitDSound(fWindow.Handle(), nullptr));
  // After a second start each event has fired twice: the restart runs the finalise step before it
  // initialises again.
  EXPECT_EQ(finalized, 2);
  EXPECT_EQ(initialized, 2);
  snd.Finalize();
  EXPECT_FALSE(snd.DSoundReady());
  EXPECT_EQ(finalized, 3);
  // Every Finalize raises the event, the player ready or not.
  snd.Finalize();
  EXPECT_EQ(finalized, 4);
  snd.OnFinalize = nullptr;
}

TEST_F(SoundPlayer, AutomaticStartNeedsAWindowAndReportsItsFailure) {
  std::u16string error;
  TDelDXSound orphan(nullptr);
  orphan.OnError = [&](TObject*, const std::u16string& Text) { error = Text; };
  // Loaded starts the player automatically: the player with a null owner does not become ready and
  // sends this text to OnError, while the one owned by the window opens without any error text.
  orphan.Loaded();
  EXPECT_FALSE(orphan.DSoundReady());
  EXPECT_EQ(error, u"DSound Initialize Error");

  error.clear();
  TDelDXSound owned(&fWindow);
  owned.OnError = [&](TObject*, const std::u16string& Text) { error = Text; };
  owned.Loaded();
  EXPECT_TRUE(owned.DSoundReady());
  EXPECT_EQ(error, u"");
}

// The device list is read through static members, filled here by UpdateSoundDeviceList before any
// lookup.
TEST_F(SoundPlayer, ListsDevicesWithTheDefaultOneAsTheZeroGuid) {
  ASSERT_TRUE(TDelDXSound::UpdateSoundDeviceList());
  ASSERT_GE(TDelDXSound::GetDeviceCount(), 1);
  // SoundDeviceList holds two entries for each device counted by GetDeviceCount.
  EXPECT_EQ(TDelDXSound::SoundDeviceList()->Count(), 2 * TDelDXSound::GetDeviceCount());
  EXPECT_FALSE(TDelDXSound::GetDeviceName(0).empty());
  EXPECT_EQ(TDelDXSound::GetDeviceGUID(0), GUID{});
  // Index 0, the default device, and an index one past the end both give the zero GUID; a negative
  // index gives an empty name.
  EXPECT_EQ(TDelDXSound::GetDeviceGUID(TDelDXSound::GetDeviceCount()), GUID{});
  EXPECT_EQ(TDelDXSound::GetDeviceName(-1), u"");
  // Every listed device opens by its GUID.
  for (int i = 0; i < TDelDXSound::GetDeviceCount(); ++i) {
    SCOPED_TRACE(i);
    const GUID guid = TDelDXSound::GetDeviceGUID(i);
    TDelDXSound snd(&fWindow);
    // Index 0 is opened with nullptr rather than its zero GUID, the form InitDSound takes for the
    // default device.
    EXPECT_TRUE(snd.InitDSound(fWindow.Handle(), i == 0 ? nullptr : &guid));
  }
}

// Open() without Setup leaves PrimaryWrite off; then every primary operation answers false or 0,
// and the failed read still sets copied to 0 from the 9 it held.
TEST_F(SoundPlayer, PrimaryBufferOperationsNeedTheWritePrimaryLevel) {
  TDelDXSound& priority = Open();
  EXPECT_FALSE(priority.ClearPrimary());
  EXPECT_EQ(priority.PrimarySize(), 0);
  EXPECT_FALSE(priority.PlushPrimary());
  EXPECT_FALSE(priority.CopyToPrimary(nullptr, 64));
  EXPECT_EQ(priority.PrimaryWritableSize(), 0);
  std::uint32_t copied = 9, next = 9;
  std::uint8_t block[64];
  EXPECT_FALSE(priority.CopyFromPrimary(block, sizeof block, 0, copied, next));
  EXPECT_EQ(copied, 0u);

  // This second Open destroys the player behind priority; only primary is used from here on.
  TDelDXSound& primary = Open([](TDelDXSound& s) { s.PrimaryWrite = true; });
  ASSERT_TRUE(primary.ClearPrimary());
  const std::int32_t size = primary.PrimarySize();
  ASSERT_GT(size, 0);
  EXPECT_EQ(primary.PrimaryPrerollSize(), 6400);

  std::uint32_t play = 0, write = 0;
  ASSERT_TRUE(primary.GetPrimaryCursorPos(&play, &write));
  EXPECT_LT(play, static_cast<std::uint32_t>(size));
  EXPECT_LT(write, static_cast<std::uint32_t>(size));

  std::vector<std::uint8_t> data = Ramp(256, 1);
  // The first copy also starts the primary buffer playing, as the next check shows.
  ASSERT_TRUE(primary.CopyToPrimary(data.data(), static_cast<std::uint32_t>(data.size())));
  EXPECT_TRUE(Playing(primary.Primary()));
  // nullptr is accepted for the optional output; the buffered and the writable amount both lie
  // within the primary size.
  const std::int32_t buffered = primary.PrimaryBufferedSize(nullptr);
  EXPECT_GE(buffered, 0);
  EXPECT_LE(buffered, size);
  const std::int32_t writable = primary.PrimaryWritableSize();
  EXPECT_GT(writable, 0);
  EXPECT_LE(writable, size);

  // Without a buffer the read gives the play cursor as the next read position.
  EXPECT_FALSE(primary.CopyFromPrimary(nullptr, 0, 0, copied, next));
  EXPECT_EQ(copied, 0u);
  EXPECT_LT(next, static_cast<std::uint32_t>(size));
  std::vector<std::uint8_t> readBack(static_cast<std::size_t>(size));
  const std::uint32_t from = next;
  ASSERT_TRUE(primary.CopyFromPrimary(readBack.data(), size, from, copied, next));
  EXPECT_LE(copied, static_cast<std::uint32_t>(size));
  // The next read position wraps round the primary size: with a size of 1000, reading 200 bytes
  // from 900 gives next = 100.
  EXPECT_EQ(next, (from + copied) % static_cast<std::uint32_t>(size));

  // The preroll size follows PrimaryPrerollSamples at each call: zero samples give zero bytes.
  primary.PrimaryPrerollSamples = 0;
  EXPECT_EQ(primary.PrimaryPrerollSize(), 0);
  ASSERT_TRUE(primary.PlushPrimary());
  EXPECT_GT(primary.PrimaryWritableSize(), 0);
}

// --- Loading and the list ----------------------------------------------------------------------------

TEST_F(SoundPlayer, LoadsWaveImagesAndRefusesBrokenOnes) {
  // Variants of one 400-byte ramp: a JUNK chunk first, a LIST chunk first, and a data size
  // inflated by 0x10000000 beyond the bytes present.
  TDelDXSound& snd = Open();
  TestWave plain;
  plain.samples = Ramp(400);
  TestWave junk = plain;
  junk.firstChunk = "JUNK";
  TestWave list = plain;
  list.firstChunk = "LIST";
  TestWave lying = plain;
  lying.dataSizeDelta = 0x10000000;

  // A refused image takes no index, so the two accepted ones are 0 and 1 and Count stays 2.
  EXPECT_EQ(AddWave(snd, plain, u"plain"), 0);
  EXPECT_EQ(AddWave(snd, junk, u"junk"), 1);
  EXPECT_EQ(AddWave(snd, list, u"list"), -1);
  EXPECT_EQ(AddWave(snd, lying, u"lying"), -1);
  ASSERT_EQ(snd.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // GetWaveDuration is compared with byte counts here: 400 bytes of samples give 400, not a
    // time.
    EXPECT_EQ(snd.GetWaveDuration(i), 400u);
    EXPECT_EQ(snd.GetWavInfo(i)->wiOrgFreq, 8000u);
    EXPECT_EQ(snd.WavVolume(i), 100.0f);
    EXPECT_EQ(snd.WavFreqFactor(i), 1.0f);
    EXPECT_EQ(BufferBytes(snd.GetWavBuff(i), 0, 400), plain.samples);
  }
  EXPECT_EQ(snd.GetWavName(1), u"junk");
  EXPECT_EQ(snd.GetWavIndexByName(u"junk"), 1);
  // Name lookup is exact and case-sensitive; a miss gives -1.
  EXPECT_EQ(snd.GetWavIndexByName(u"Junk"), -1);
  // No image kept without SaveEnabled or Use3D.
  EXPECT_EQ(snd.GetWavInfo(0)->wiMemSize(), 0);
}

// Reads a whole file; the vector is empty when the file cannot be opened, which the callers treat
// as a failure.
std::vector<std::uint8_t> FileBytes(const std::u16string& Name) {
  std::vector<std::uint8_t> bytes;
  const auto file = TFileStream::Open(Name, TFileMode::fmOpenRead);
  if (!file) return bytes;
  bytes.resize(static_cast<std::size_t>(file->Size()));
  file->ReadBuffer(bytes.data(), file->Size());
  return bytes;
}

// Files FFmpeg wrote (an info chunk before the samples; a JUNK chunk first; the extensible record
// for 5.1), each checked against FFmpeg's own reading of its samples.
TEST_F(SoundPlayer, LoadsWaveFilesWrittenByFFmpeg) {
  TDelDXSound& snd = Open();
  const struct {
    const char16_t* name;
    WORD tag, channels, bits;
    DWORD rate;
  } cases[] = {
      {u"s16-mono", WAVE_FORMAT_PCM, 1, 16, 8000},
      {u"u8-stereo", WAVE_FORMAT_PCM, 2, 8, 22050},
      {u"s16-5.1", WAVE_FORMAT_EXTENSIBLE, 6, 16, 48000},
      {u"s16-junk", WAVE_FORMAT_PCM, 1, 16, 16000},
  };
  for (const auto& c : cases) {
    // Each fixture has a sibling .raw file holding its sample bytes as the reference.
    const std::u16string path = u"dxsound-fixtures\\" + std::u16string(c.name) + u".wav";
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    const std::vector<std::uint8_t> samples = FileBytes(path + u".raw");
    ASSERT_FALSE(samples.empty());
    const int index = snd.AddWavFromFile(path);
    ASSERT_GE(index, 0);
    EXPECT_EQ(snd.GetWavName(index), c.name);
    EXPECT_EQ(snd.GetWaveDuration(index), samples.size());
    EXPECT_EQ(BufferBytes(snd.GetWavBuff(index), 0, static_cast<DWORD>(samples.size())), samples);
    WAVEFORMATEXTENSIBLE format{};
    ASSERT_HRESULT_SUCCEEDED(snd.GetWavBuff(index)->GetFormat(&format.Format, sizeof format, nullptr));
    EXPECT_EQ(format.Format.wFormatTag, c.tag);
    EXPECT_EQ(format.Format.nChannels, c.channels);
    EXPECT_EQ(format.Format.wBitsPerSample, c.bits);
    EXPECT_EQ(format.Format.nSamplesPerSec, c.rate);

    DSBUFFERDESC desc{};
    WAVEFORMATEX header{};
    WAVEFORMATEXTENSIBLE ext{};
    std::int64_t headerSize = 0;
    ASSERT_TRUE(snd.LoadWaveFormatExFromFile(path, desc, header, ext, headerSize));
    // Header size plus sample bytes equals the file length, so in each fixture the samples run to
    // the file's end and headerSize counts every chunk before them.
    EXPECT_EQ(headerSize + static_cast<std::int64_t>(samples.size()), static_cast<std::int64_t>(FileBytes(path).size()));
    EXPECT_EQ(desc.dwBufferBytes, samples.size());
  }
  // These refusals leave the four loaded waves in place.
  EXPECT_EQ(snd.AddWavFromFile(u"dxsound-fixtures\\f32-mono.wav"), -1);  // float samples
  EXPECT_EQ(snd.AddWavFromFile(u"dxsound-fixtures\\missing.wav"), -1);
  EXPECT_EQ(snd.Count(), 4);
}

TEST_F(SoundPlayer, KeepsTheStreamBehindTheImageAndRefusesSizesBeyondIt) {
  // SaveEnabled makes the player keep each loaded image in wiMem.
  TDelDXSound& snd = Open([](TDelDXSound& s) { s.SaveEnabled = true; });
  const std::vector<std::uint8_t> image = MakeWave(TestWave{});
  std::vector<std::uint8_t> bytes = image;
  bytes.resize(bytes.size() + 5, 0xAB);  // what follows the image in the stream
  TMemoryStream s(bytes);
  // The stream holds the image followed by 5 bytes of 0xAB; the load stops at the given size,
  // leaving the position there and the kept image equal to the original byte for byte.
  ASSERT_EQ(snd.AddWavFromStream(s, static_cast<std::int32_t>(image.size()), u"a"), 0);
  EXPECT_EQ(s.Position(), static_cast<std::int64_t>(image.size()));
  EXPECT_EQ(snd.GetWavInfo(0)->wiMem, image);

  // An image size the stream cannot hold is refused before anything is read or kept.
  s.SetPosition(0);
  // Read from position 0, 0x7FFFFFFF is more than the stream holds and -1 is negative, so neither
  // is added and Count stays 1.
  EXPECT_EQ(snd.AddWavFromStream(s, 0x7FFFFFFF, u"huge"), -1);
  EXPECT_EQ(snd.AddWavFromStream(s, -1, u"negative"), -1);
  EXPECT_EQ(snd.Count(), 1);

  // A data chunk that runs past the image's own size is not read from what follows it.
  TestWave runsOn;
  runsOn.samples = Ramp(64);
  std::vector<std::uint8_t> cut = MakeWave(runsOn);
  TMemoryStream c(cut);
  // The size given is 4 bytes short, so the data chunk claims 64 bytes while only 60 lie inside
  // the image; the load fails, yet the stream has advanced to exactly the given size.
  EXPECT_EQ(snd.AddWavFromStream(c, static_cast<std::int32_t>(cut.size() - 4), u"cut"), -1);
  EXPECT_EQ(c.Position(), static_cast<std::int64_t>(cut.size() - 4));
}

TEST_F(SoundPlayer, GrowsTheListForALoadBeyondItsEnd) {
  TDelDXSound& snd = Open();
  TMemoryStream s(MakeWave(TestWave{}));
  // Loading at index 5 of an empty list grows it to 6; entries 0 to 4 hold no buffer and cannot be
  // played.
  ASSERT_TRUE(snd.LoadWavFromStream(5, s, static_cast<std::int32_t>(s.Size()), u"five", nullptr));
  ASSERT_EQ(snd.Count(), 6);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(snd.GetWavBuff(i), nullptr);
    EXPECT_FALSE(snd.Play(i, false, false, 0u));
  }
  EXPECT_NE(snd.GetWavBuff(5), nullptr);
  // A negative index is refused.
  EXPECT_FALSE(snd.LoadWavFromStream(-1, s, 0, u"x", nullptr));
}

TEST_F(SoundPlayer, ChangingToABrokenImageLeavesAnEmptyEntry) {
  TDelDXSound& snd = Open();
  ASSERT_EQ(AddWave(snd, TestWave{}, u"a"), 0);
  snd.SetWavExportCheck(0, true);
  TestWave broken;
  broken.firstChunk = "LIST";
  TMemoryStream s(MakeWave(broken));
  // A failed change keeps the entry but releases its buffer; the list length stays 1.
  EXPECT_FALSE(snd.ChangeWavFromStream(0, s, static_cast<std::int32_t>(s.Size()), u"b"));
  ASSERT_EQ(snd.Count(), 1);
  EXPECT_EQ(snd.GetWavBuff(0), nullptr);
  EXPECT_TRUE(snd.WavExportCheck(0));  // the mark outlives the wave
  // Index 1, past the end of a one-entry list, is refused.
  EXPECT_FALSE(snd.ChangeWavFromStream(1, s, 0, u"c"));
}

TEST_F(SoundPlayer, DeletesAndExchangesWaves) {
  TDelDXSound& snd = Open();
  for (const char16_t* name : {u"a", u"b", u"c"}) AddWave(snd, TestWave{}, name);
  // Deleting shifts the later entries down one place.
  ASSERT_TRUE(snd.DeleteWav(0));
  ASSERT_EQ(snd.Count(), 2);
  EXPECT_EQ(snd.GetWavName(0), u"b");
  EXPECT_EQ(snd.GetWavName(1), u"c");
  ASSERT_TRUE(snd.ExchangeWav(0, 1));
  EXPECT_EQ(snd.GetWavName(0), u"c");
  // An index past the end makes ExchangeWav and DeleteWav fail without changing the list.
  EXPECT_FALSE(snd.ExchangeWav(0, 2));
  EXPECT_FALSE(snd.DeleteWav(2));
}

TEST_F(SoundPlayer, ScalesChannelsWhileLoading) {
  TDelDXSound& snd = Open();
  TestWave eight;
  eight.bits = 8;
  eight.channels = 2;
  eight.samples = {200, 200, 128, 128};
  // One gain per channel, channel 0 first; only the first is below 1.
  TChannelVolume gains{0.5, 1.0, 1, 1, 1, 1, 1, 1};
  TMemoryStream s(MakeWave(eight));
  ASSERT_TRUE(snd.LoadWavFromStream(0, s, static_cast<std::int32_t>(s.Size()), u"g", &gains));
  // 8-bit samples are centred on 128, so a gain scales the distance from it: 128 + (200 - 128) ×
  // 0.5 = 164 for the left sample, the right keeps 200 at gain 1, and 128 stays 128 at any gain.
  EXPECT_EQ(BufferBytes(snd.GetWavBuff(0), 0, 4), (std::vector<std::uint8_t>{164, 200, 128, 128}));
}

TEST_F(SoundPlayer, ReadsAWaveHeaderIntoABufferDescription) {
  TDelDXSound& snd = Open();
  TestWave junk;
  junk.firstChunk = "JUNK";
  junk.channels = 4;
  junk.samples = Ramp(80);
  TMemoryStream s(MakeWave(junk));
  DSBUFFERDESC desc{};
  WAVEFORMATEX format{};
  WAVEFORMATEXTENSIBLE ext{};
  std::int64_t headerSize = 0;
  // With four channels the description is built on the extensible record, with one mask bit per
  // channel (0xF) and 16 valid bits.
  ASSERT_TRUE(snd.LoadWaveFormatExFromStream(s, desc, format, ext, headerSize));
  EXPECT_EQ(headerSize, 44 + 36);  // measured from the image's start, the junk chunk included
  EXPECT_EQ(s.Position(), s.Size());
  EXPECT_EQ(desc.dwBufferBytes, 80u);
  // desc points into the caller's ext, so ext must stay alive for as long as desc is used.
  EXPECT_EQ(desc.lpwfxFormat, &ext.Format);
  EXPECT_EQ(ext.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(ext.dwChannelMask, 0xFu);
  EXPECT_EQ(ext.Samples.wValidBitsPerSample, 16);
}

// --- Volume, pan, frequency ----------------------------------------------------------------------------

TEST_F(SoundPlayer, SetsVolumePanAndFrequencyOnTheBuffers) {
  // The three UseEach flags enable per-wave volume, pan and frequency; without them the setters
  // are ignored, as the next test shows.
  TDelDXSound& snd = Open([](TDelDXSound& s) {
    s.UseEachVolume = true;
    s.UseEachPan = true;
    s.UseEachFreq = true;
  });
  TestWave stereo;
  stereo.channels = 2;
  stereo.samples = std::vector<std::uint8_t>(8000, 0);
  ASSERT_EQ(AddWave(snd, stereo, u"s"), 0);
  IDirectSoundBuffer* buff = snd.GetWavBuff(0);
  LONG volume = 1, pan = 1;
  DWORD hz = 0;

  // Volume is clamped to 100 percent, while 50 percent becomes -1591, the value PercentToDSVolume
  // gives.
  snd.SetWavVolume(0, 150);
  EXPECT_EQ(snd.WavVolume(0), 100.0f);
  snd.SetWavVolume(0, 50);
  buff->GetVolume(&volume);
  EXPECT_EQ(volume, -1591);

  // Pan -50 gives -(0.5^4 × 10000) = -625; a pan of 150 is stored unclamped.
  snd.SetWavPan(0, -50);
  buff->GetPan(&pan);
  EXPECT_EQ(pan, -625);
  snd.SetWavPan(0, 150);
  EXPECT_EQ(snd.WavPan(0), 150);

  // The frequency is the original rate times the factor: 8000 × 0.5 = 4000 Hz.
  snd.SetWavFreqFactor(0, 0.5f);
  buff->GetFrequency(&hz);
  EXPECT_EQ(hz, 4000u);

  // Overlapping plays take the wave's settings onto their duplicates.
  ASSERT_TRUE(snd.Play(0, true, false, 0u));
  // The first play takes the wave's own buffer; the second, with overlap allowed while it plays,
  // creates one duplicate that starts with the wave's volume.
  ASSERT_TRUE(snd.Play(0, true, true, 0u));
  ASSERT_EQ(snd.GetWavInfo(0)->wiDupBuffs.size(), 1u);
  IDirectSoundBuffer* dup = snd.GetWavInfo(0)->wiDupBuffs[0].Get();
  dup->GetVolume(&volume);
  EXPECT_EQ(volume, -1591);
  // The main factor multiplies the wave factor on every buffer of the wave: 8000 × 0.5 × 2.0 =
  // 8000 Hz, for the duplicate and the original alike.
  snd.SetMainFreqFactor(2.0f);  // reaches waves that are playing
  dup->GetFrequency(&hz);
  EXPECT_EQ(hz, 8000u);
  buff->GetFrequency(&hz);
  EXPECT_EQ(hz, 8000u);

  // Main volume is clamped the same way and applied to the primary buffer.
  snd.SetMainVolume(150);
  EXPECT_EQ(snd.MainVolume(), 100);
  snd.SetMainVolume(50);
  snd.Primary()->GetVolume(&volume);
  EXPECT_EQ(volume, -1591);
}

// Without the UseEach flags the values stay at 100, 0 and 1.
TEST_F(SoundPlayer, IgnoresPerWaveSettingsWithoutTheirControls) {
  TDelDXSound& snd = Open();
  ASSERT_EQ(AddWave(snd, TestWave{}, u"w"), 0);
  snd.SetWavVolume(0, 20);
  snd.SetWavPan(0, 20);
  snd.SetWavFreqFactor(0, 2);
  EXPECT_EQ(snd.WavVolume(0), 100.0f);
  EXPECT_EQ(snd.WavPan(0), 0);
  EXPECT_EQ(snd.WavFreqFactor(0), 1.0f);
  // An index outside the list reads volume 0, not 100.
  EXPECT_EQ(snd.WavVolume(7), 0.0f);
}

// --- Playback ---------------------------------------------------------------------------------------------

TEST_F(SoundPlayer, OverlappingPlaysUseAndReuseDuplicates) {
  // 32000 bytes of 16-bit mono at 8000 Hz last two seconds, and the plays loop, so the buffers are
  // still playing during the checks.
  TDelDXSound& snd = Open();
  TestWave longWave;
  longWave.samples = std::vector<std::uint8_t>(32000, 0);
  ASSERT_EQ(AddWave(snd, longWave, u"loop"), 0);
  const auto& dups = snd.GetWavInfo(0)->wiDupBuffs;

  ASSERT_TRUE(snd.Play(0, true, true, 0u));
  EXPECT_TRUE(snd.isPlaying(0));
  EXPECT_EQ(dups.size(), 0u);
  // Without overlap, a play on a wave that is already playing does nothing and returns false.
  EXPECT_FALSE(snd.Play(0, true, false, 0u));  // playing, no overlap: nothing
  EXPECT_EQ(dups.size(), 0u);
  // Each overlapping play while the original plays adds one duplicate.
  ASSERT_TRUE(snd.Play(0, true, true, 0u));
  ASSERT_TRUE(snd.Play(0, true, true, 0u));
  ASSERT_EQ(dups.size(), 2u);
  EXPECT_TRUE(Playing(dups[0].Get()));
  EXPECT_TRUE(Playing(dups[1].Get()));

  // Stop halts the original and its duplicates together.
  ASSERT_TRUE(snd.Stop(0));
  EXPECT_FALSE(snd.isPlaying(0));
  EXPECT_FALSE(Playing(dups[0].Get()));
  // After the stop, the first play takes the original buffer again and the second reuses the idle
  // dups[0], so no third duplicate is made and dups[1] stays stopped.
  ASSERT_TRUE(snd.Play(0, true, true, 0u));
  ASSERT_TRUE(snd.Play(0, true, true, 0u));
  EXPECT_EQ(dups.size(), 2u);  // an idle duplicate is reused
  EXPECT_TRUE(Playing(dups[0].Get()));
  EXPECT_FALSE(Playing(dups[1].Get()));
  snd.StopAll();
  EXPECT_FALSE(snd.isPlaying(0));
  // Index 1 lies outside the list and reads as not playing.
  EXPECT_FALSE(snd.isPlaying(1));
}

TEST_F(SoundPlayer, PlaysFromAStartTimeInMilliseconds) {
  TDelDXSound& snd = Open([](TDelDXSound& s) { s.UseEachFreq = true; });
  TestWave tenSeconds;
  // 160000 bytes of 16-bit mono at 8000 Hz are 10 seconds.
  tenSeconds.samples = std::vector<std::uint8_t>(160000, 0);
  ASSERT_EQ(AddWave(snd, tenSeconds, u"t"), 0);
  // At the lowest frequency the cursor moves slowly enough to be read near its start.
  snd.SetWavFreqFactor(0, 100.0f / 8000.0f);
  // The start offset is counted at the wave's own 8000 Hz, not the slowed rate: at 100 Hz the
  // cursor covers only 200 bytes a second, so it stays well under 40000 before Stop.
  ASSERT_TRUE(snd.Play(0, false, false, TPlayTimeMS(250)));
  snd.Stop(0);
  const std::uint32_t pos = snd.GetWavePlayPos(0);
  EXPECT_GE(pos, 4000u);  // 250 ms of 8000 Hz, 2 bytes a frame
  EXPECT_LT(pos, 40000u);
}

// Waves of three channels or more have the extensible format record: playing from a time, clearing
// and silencing a new buffer read it whole (the platform refuses a read into the plain record).
TEST_F(SoundPlayer, ExtensibleWavesPlayFromATimeAndClear) {
  // s16-5.1 has 6 channels of 16 bits, 12 bytes a frame, at 48000 Hz.
  TDelDXSound& snd = Open([](TDelDXSound& s) { s.UseEachFreq = true; });
  const int index = snd.AddWavFromFile(u"dxsound-fixtures\\s16-5.1.wav");
  ASSERT_GE(index, 0);
  IDirectSoundBuffer* buffer = snd.GetWavBuff(index);
  const DWORD size = static_cast<DWORD>(snd.GetWaveDuration(index));
  const std::vector<std::uint8_t> silence(size, 0);
  // The file's samples are not all zero, so the clear below is seen to change the buffer.
  ASSERT_NE(BufferBytes(buffer, 0, size), silence);
  // A factor of 100 / 48000 plays at 100 Hz, so the cursor barely moves before Stop.
  snd.SetWavFreqFactor(index, 100.0f / 48000.0f);
  EXPECT_TRUE(snd.Play(index, false, false, TPlayTimeMS(50)));
  EXPECT_TRUE(snd.isPlaying(index));
  snd.Stop(index);
  EXPECT_GE(snd.GetWavePlayPos(index), 2400u * 12u);  // 50 ms of 48000 Hz, 12 bytes a frame
  // ClearWav writes zeros, which are silence for 16-bit samples.
  EXPECT_TRUE(snd.ClearWav(index));
  EXPECT_EQ(BufferBytes(buffer, 0, size), silence);

  // A new 8-bit 5.1 buffer is silence, 128 in every byte.
  WAVEFORMATEXTENSIBLE six{};
  // Fields: extensible tag, 6 channels, 8000 frames a second, 48000 bytes a second (8000 × 6), 6
  // bytes a frame, 8 bits and 22 extra bytes for the extension beyond the plain record.
  six.Format = WAVEFORMATEX{WAVE_FORMAT_EXTENSIBLE, 6, 8000, 48000, 6, 8, 22};
  six.Samples.wValidBitsPerSample = 8;
  // One mask bit for each of the six channels.
  six.dwChannelMask = 0x3F;
  six.SubFormat = GUID{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};  // PCM
  // 6000 bytes are 1000 frames; unsigned 8-bit samples are silent at 128, not 0.
  const int empty = snd.AddNewEmptyWav(&six.Format, 6000, u"six");
  ASSERT_GE(empty, 0);
  EXPECT_EQ(BufferBytes(snd.GetWavBuff(empty), 0, 6000), std::vector<std::uint8_t>(6000, 128));
}

// --- Streaming into a wave ------------------------------------------------------------------------------

// A buffer that forwards to a real one, losing its memory on the first LostLocks locks.
class TLosingBuffer : public IDirectSoundBuffer {
 public:
  // AddRef and Release are not forwarded, so Inner is neither held nor released here and the real
  // buffer must outlive the wrapper.
  TLosingBuffer(IDirectSoundBuffer* Inner, int LostLocks) : fInner(Inner), fLostLocks(LostLocks) {}
  int Restores() const { return fRestores; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return fInner->QueryInterface(riid, ppv); }
  // Release never deletes: the count is kept locally, so the wrapper can live on the test's stack.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++fRefs; }
  ULONG STDMETHODCALLTYPE Release() override { return --fRefs; }
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS c) override { return fInner->GetCaps(c); }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD p, LPDWORD w) override { return fInner->GetCurrentPosition(p, w); }
  HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX f, DWORD n, LPDWORD w) override { return fInner->GetFormat(f, n, w); }
  HRESULT STDMETHODCALLTYPE GetVolume(LPLONG v) override { return fInner->GetVolume(v); }
  HRESULT STDMETHODCALLTYPE GetPan(LPLONG p) override { return fInner->GetPan(p); }
  HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD f) override { return fInner->GetFrequency(f); }
  HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD s) override { return fInner->GetStatus(s); }
  HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUND d, LPCDSBUFFERDESC b) override { return fInner->Initialize(d, b); }
  // The first fLostLocks calls fail as lost without touching the inner buffer; later calls are
  // forwarded.
  HRESULT STDMETHODCALLTYPE Lock(DWORD o, DWORD n, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2, DWORD f) override {
    if (fLostLocks > 0) {
      --fLostLocks;
      return DSERR_BUFFERLOST;
    }
    return fInner->Lock(o, n, p1, n1, p2, n2, f);
  }
  HRESULT STDMETHODCALLTYPE Play(DWORD a, DWORD b, DWORD f) override { return fInner->Play(a, b, f); }
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD p) override { return fInner->SetCurrentPosition(p); }
  HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX f) override { return fInner->SetFormat(f); }
  HRESULT STDMETHODCALLTYPE SetVolume(LONG v) override { return fInner->SetVolume(v); }
  HRESULT STDMETHODCALLTYPE SetPan(LONG p) override { return fInner->SetPan(p); }
  HRESULT STDMETHODCALLTYPE SetFrequency(DWORD f) override { return fInner->SetFrequency(f); }
  HRESULT STDMETHODCALLTYPE Stop() override { return fInner->Stop(); }
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) override {
    return fInner->Unlock(p1, n1, p2, n2);
  }
  // Restore only counts and reports success; the inner buffer is left alone, since its memory was
  // never lost.
  HRESULT STDMETHODCALLTYPE Restore() override {
    ++fRestores;
    return DS_OK;
  }

 private:
  IDirectSoundBuffer* fInner;
  int fLostLocks;
  int fRestores = 0;
  ULONG fRefs = 1;
};

// A 1000-byte silent ring at 8000 Hz; its play cursor is moved to 300 before both cursors are
// read.
TEST_F(SoundPlayer, RingWritesFollowOnAndWrapAtTheEnd) {
  TDelDXSound& snd = Open();
  const int index = AddEmpty(snd, 1000);
  ASSERT_EQ(index, 0);
  IDirectSoundBuffer* buff = snd.GetWavBuff(index);
  ASSERT_HRESULT_SUCCEEDED(buff->SetCurrentPosition(300));
  DWORD play = 0, write = 0;
  ASSERT_HRESULT_SUCCEEDED(buff->GetCurrentPosition(&play, &write));

  // The first write starts at the buffer's write cursor, the next one behind it.
  const std::vector<std::uint8_t> first = Ramp(100, 1), second = Ramp(60, 150);
  std::uint32_t size = 100, readable = 7;
  ASSERT_TRUE(snd.CopyToWav(index, first.data(), size, false, &readable));
  EXPECT_EQ(size, 100u);
  // readable runs from the play cursor to the end of what was written, the gap up to the write
  // cursor plus the 100 new bytes: play 300 and write 340 would give 140.
  EXPECT_EQ(readable, write - play + 100);
  // wiNextWritePos keeps where the next write begins, so the second call follows the first without
  // being given a position.
  EXPECT_EQ(snd.GetWavInfo(index)->wiNextWritePos, static_cast<std::int32_t>(write + 100));
  size = 60;
  ASSERT_TRUE(snd.CopyToWav(index, second.data(), size, false, nullptr));
  EXPECT_EQ(BufferBytes(buff, write, 100), first);
  EXPECT_EQ(BufferBytes(buff, write + 100, 60), second);
  // With false as its fourth argument the index form writes without starting the buffer.
  EXPECT_FALSE(snd.isPlaying(index));

  // A block across the end is split over the end and the start; the position ends at the remainder.
  std::int32_t writePos = 950;
  const std::vector<std::uint8_t> across = Ramp(100, 50);
  size = 100;
  // This overload takes the buffer, its size of 1000 and a caller-held write position: from 950,
  // 50 bytes go to the end and the other 50 to the start, leaving writePos at 50. The true
  // argument starts the buffer looping.
  ASSERT_TRUE(snd.CopyToWav(buff, across.data(), size, 1000, writePos, true, nullptr));
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(writePos, 50);
  EXPECT_EQ(BufferBytes(buff, 950, 50), std::vector<std::uint8_t>(across.begin(), across.begin() + 50));
  EXPECT_EQ(BufferBytes(buff, 0, 50), std::vector<std::uint8_t>(across.begin() + 50, across.end()));
  // ... and the stopped buffer was left playing in a loop.
  EXPECT_EQ(Status(buff) & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING), DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
  buff->Stop();

  // A block larger than the buffer copies nothing.
  const std::vector<std::uint8_t> before = BufferBytes(buff, 0, 1000);
  const std::vector<std::uint8_t> oversized(1001, 0xEE);
  size = 1001;
  writePos = 0;
  // 1001 bytes exceed the 1000-byte buffer: nothing is written, size is set to 0, writePos stays
  // 0, and the buffer is not started despite true.
  EXPECT_FALSE(snd.CopyToWav(buff, oversized.data(), size, 1000, writePos, true, nullptr));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(writePos, 0);
  EXPECT_EQ(BufferBytes(buff, 0, 1000), before);
  EXPECT_FALSE(Playing(buff));

  // An index outside the list leaves the size alone.
  size = 10;
  // Index 3 does not exist; the call fails before size is touched, unlike the oversized write
  // above.
  EXPECT_FALSE(snd.CopyToWav(3, first.data(), size, false, nullptr));
  EXPECT_EQ(size, 10u);
}

TEST_F(SoundPlayer, RingWritesRestoreALostBufferOnce) {
  TDelDXSound& snd = Open();
  ASSERT_EQ(AddEmpty(snd, 1000), 0);
  IDirectSoundBuffer* real = snd.GetWavBuff(0);
  const std::vector<std::uint8_t> block = Ramp(40, 9);

  TLosingBuffer lostOnce(real, 1);
  std::uint32_t size = 40;
  std::int32_t writePos = 100;
  // The first lock fails as lost; after one Restore the second lock succeeds, the 40 bytes land at
  // 100 to 139 of the real buffer and writePos moves to 140.
  ASSERT_TRUE(snd.CopyToWav(&lostOnce, block.data(), size, 1000, writePos, false, nullptr));
  EXPECT_EQ(lostOnce.Restores(), 1);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(writePos, 140);
  EXPECT_EQ(BufferBytes(real, 100, 40), block);

  TLosingBuffer lostTwice(real, 2);
  size = 40;
  // Both locks fail: Restore is called only once, size becomes 0 and writePos stays at 140.
  EXPECT_FALSE(snd.CopyToWav(&lostTwice, block.data(), size, 1000, writePos, false, nullptr));
  EXPECT_EQ(lostTwice.Restores(), 1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(writePos, 140);

  // The same rule holds for whole-buffer writes.
  TLosingBuffer lostForWrite(real, 1);
  // WriteBuffer and ClearBuffer are static, take any buffer and follow the same single retry.
  EXPECT_TRUE(TDelDXSound::WriteBuffer(&lostForWrite, 0, block.data(), 40));
  EXPECT_EQ(lostForWrite.Restores(), 1);
  TLosingBuffer lostForClear(real, 1);
  EXPECT_TRUE(TDelDXSound::ClearBuffer(&lostForClear));
  EXPECT_EQ(lostForClear.Restores(), 1);
  // ClearBuffer has zeroed the bytes that WriteBuffer had just filled.
  EXPECT_EQ(BufferBytes(real, 0, 40), std::vector<std::uint8_t>(40, 0));
}

// --- Sound-list stream ------------------------------------------------------------------------------------

class SoundList : public SoundPlayer {
 protected:
  // Three waves of different lengths named one, two, three, with kept images.
  TDelDXSound& OpenWithThree() {
    // Open makes a new player, so waves from an earlier OpenWithThree are gone.
    TDelDXSound& snd = Open([](TDelDXSound& s) { s.SaveEnabled = true; });
    const char16_t* names[] = {u"one", u"two", u"three"};
    for (int i = 0; i < 3; ++i) {
      TestWave w;
      // Lengths of 32, 64 and 96 bytes, each ramp starting at its own index, so every image
      // differs.
      w.samples = Ramp(32 * (i + 1), static_cast<std::uint8_t>(i));
      EXPECT_EQ(AddWave(snd, w, names[i]), i);
    }
    return snd;
  }

  static std::vector<std::u16string> Names(const TDelDXSound& Snd) {
    std::vector<std::u16string> names;
    for (int i = 0; i < Snd.Count(); ++i) names.push_back(Snd.GetWavName(i));
    return names;
  }

  // Reads the four bytes at offset 20 of a saved stream, where the save writes its entry count;
  // memcpy avoids an unaligned read.
  static std::int32_t CountField(TMemoryStream& S) {
    std::int32_t count = 0;
    std::memcpy(&count, S.Memory() + 20, 4);
    return count;
  }
};

TEST_F(SoundList, RoundTripsEveryWaveInOrder) {
  TDelDXSound& snd = OpenWithThree();
  TMemoryStream saved;
  ASSERT_TRUE(snd.SaveSndEffListToStream(saved, false));
  EXPECT_EQ(CountField(saved), 3);
  // Copied before the load, which replaces entry 1.
  const std::vector<std::uint8_t> image1 = snd.GetWavInfo(1)->wiMem;

  saved.SetPosition(0);
  // A load without import replaces the list; the reloaded entry 1 has the same image, and the
  // stream is read to its end.
  ASSERT_TRUE(snd.LoadSndEffListFromStream(&saved, false));
  EXPECT_EQ(Names(snd), (std::vector<std::u16string>{u"one", u"two", u"three"}));
  EXPECT_EQ(snd.GetWavInfo(1)->wiMem, image1);
  EXPECT_EQ(snd.GetWaveDuration(2), 96u);
  EXPECT_EQ(saved.Position(), saved.Size());

  // Import appends behind what is there.
  saved.SetPosition(0);
  // Import appends the three saved entries after the three present, so "one" comes back at index
  // 3.
  ASSERT_TRUE(snd.LoadSndEffListFromStream(&saved, true));
  EXPECT_EQ(snd.Count(), 6);
  EXPECT_EQ(snd.GetWavName(3), u"one");
}

TEST_F(SoundList, ExportWritesOnlyMarkedWavesAndTheirCount) {
  TDelDXSound& snd = OpenWithThree();
  snd.SetWavExportCheck(0, true);
  snd.SetWavExportCheck(2, true);
  EXPECT_EQ(snd.GetExportCount(), 2);
  TMemoryStream exported;
  // With the export flag only marked waves are written, and the count field holds their number, 2.
  ASSERT_TRUE(snd.SaveSndEffListToStream(exported, true));
  EXPECT_EQ(CountField(exported), 2);
  exported.SetPosition(0);
  ASSERT_TRUE(snd.LoadSndEffListFromStream(&exported, false));
  EXPECT_EQ(Names(snd), (std::vector<std::u16string>{u"one", u"three"}));
}

// Each case corrupts one header byte of a valid save.
TEST_F(SoundList, AForeignHeaderAnswersFalseAndLeavesThePlayerEmpty) {
  TDelDXSound& snd = OpenWithThree();
  TMemoryStream saved;
  ASSERT_TRUE(snd.SaveSndEffListToStream(saved, false));
  const struct {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
  } cases[] = {
      {"version 2", 16, 2},
      {"other magic", 3, 'x'},
      {"magic without its zero", 15, ' '},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // OpenWithThree replaces fPlayer, so the checks use fPlayer rather than snd, whose player was
    // destroyed.
    OpenWithThree();
    std::vector<std::uint8_t> bytes = saved.Bytes();
    bytes[c.offset] = c.value;
    TMemoryStream s(bytes);
    EXPECT_FALSE(fPlayer->LoadSndEffListFromStream(&s, false));
    // A refused header still empties the player: the three waves loaded just before are gone.
    EXPECT_EQ(fPlayer->Count(), 0);
  }
  // A null stream is refused.
  EXPECT_FALSE(fPlayer->LoadSndEffListFromStream(nullptr, false));
}

TEST_F(SoundList, StopsAtAnEntryThatCannotLoad) {
  // A wave loaded without a kept image is written with size 0: reading stops there.
  TDelDXSound& snd = OpenWithThree();
  // This wave is loaded without a kept image, so its entry is saved with size 0.
  snd.SaveEnabled = false;
  AddWave(snd, TestWave{}, u"unkept");
  snd.SaveEnabled = true;
  AddWave(snd, TestWave{}, u"after");
  TMemoryStream saved;
  ASSERT_TRUE(snd.SaveSndEffListToStream(saved, false));
  saved.SetPosition(0);
  // Loading stops at that entry and reports false, keeping the three entries read before it;
  // "after" is never reached.
  EXPECT_FALSE(snd.LoadSndEffListFromStream(&saved, false));
  EXPECT_EQ(Names(snd), (std::vector<std::u16string>{u"one", u"two", u"three"}));

  // An entry whose size runs past the stream is refused before it is read.
  TMemoryStream lying;
  snd.SaveSndEffListToStream(lying, false);
  // A size far larger than the bytes left in the stream.
  std::int32_t huge = 0x7FFFFFF0;
  std::memcpy(lying.Memory() + 24 + 64, &huge, 4);
  lying.SetPosition(0);
  EXPECT_FALSE(snd.LoadSndEffListFromStream(&lying, false));
  // Unlike the zero-size stop above, this refusal leaves the player empty.
  EXPECT_EQ(snd.Count(), 0);
}

TEST_F(SoundList, EmptyWavesTravelAsSilentImages) {
  TDelDXSound& snd = Open([](TDelDXSound& s) { s.SaveEnabled = true; });
  // An empty wave has no loaded image, yet it is saved: it comes back as 800 bytes under its name,
  // and the next entry loads after it.
  ASSERT_EQ(AddEmpty(snd, 800, u"blank"), 0);
  ASSERT_EQ(AddWave(snd, TestWave{}, u"after"), 1);
  TMemoryStream saved;
  ASSERT_TRUE(snd.SaveSndEffListToStream(saved, false));
  saved.SetPosition(0);
  ASSERT_TRUE(snd.LoadSndEffListFromStream(&saved, false));
  EXPECT_EQ(Names(snd), (std::vector<std::u16string>{u"blank", u"after"}));
  EXPECT_EQ(snd.GetWaveDuration(0), 800u);
}

TEST_F(SoundList, NeedsSaveEnabledAndAReadyPlayer) {
  TDelDXSound& snd = OpenWithThree();
  TMemoryStream saved;
  ASSERT_TRUE(snd.SaveSndEffListToStream(saved, false));
  snd.SaveEnabled = false;
  TMemoryStream refused;
  // With SaveEnabled off the save fails before anything is written, the header included.
  EXPECT_FALSE(snd.SaveSndEffListToStream(refused, false));
  EXPECT_EQ(refused.Size(), 0);

  TDelDXSound notReady(&fWindow);
  saved.SetPosition(0);
  // A player that was never opened refuses a list with waves, yet accepts a header announcing
  // none.
  EXPECT_FALSE(notReady.LoadSndEffListFromStream(&saved, false));
  EXPECT_EQ(notReady.Count(), 0);
  TMemoryStream none;
  WriteSoundListHeader(none, 0);
  none.SetPosition(0);
  EXPECT_TRUE(notReady.LoadSndEffListFromStream(&none, false));
}

TEST_F(SoundList, FilesKeepABackupOfTheOldList) {
  TDelDXSound& snd = OpenWithThree();
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  // The wchar_t text from GetTempPathW is reinterpreted as char16_t; both are 16-bit units on
  // Windows.
  const std::u16string folder = reinterpret_cast<const char16_t*>(temp);
  const std::u16string file = folder + u"vorlane-sound-test.snd", backup = folder + u"vorlane-sound-test.~snd";
  // Leftovers from an earlier run are removed so that the first save finds no file to back up.
  DeleteFileW(reinterpret_cast<const wchar_t*>(file.c_str()));
  DeleteFileW(reinterpret_cast<const wchar_t*>(backup.c_str()));

  // A save over an existing file first keeps the old one under the .~snd name; the first save has
  // nothing to keep.
  ASSERT_TRUE(snd.SaveSndEffListToFile(file));
  EXPECT_FALSE(FileExists(backup));
  snd.DeleteWav(0);
  ASSERT_TRUE(snd.SaveSndEffListToFile(file));
  EXPECT_TRUE(FileExists(backup));
  ASSERT_TRUE(snd.LoadSndEffListFromFile(file));
  EXPECT_EQ(Names(snd), (std::vector<std::u16string>{u"two", u"three"}));
  // The backup still holds the three-wave list from before the delete.
  ASSERT_TRUE(snd.LoadSndEffListFromFile(backup));
  EXPECT_EQ(snd.Count(), 3);
  EXPECT_FALSE(snd.LoadSndEffListFromFile(folder + u"vorlane-no-such-list.snd"));
  DeleteFileW(reinterpret_cast<const wchar_t*>(file.c_str()));
  DeleteFileW(reinterpret_cast<const wchar_t*>(backup.c_str()));
}

// --- Positional sounds ---------------------------------------------------------------------------------

class PositionalSound : public SoundPlayer {
 protected:
  // Use3D is set before the start; the one wave is a second of 16-bit mono at 8000 Hz (16000
  // bytes).
  TDelDXSound& Open3D() {
    TDelDXSound& snd = Open([](TDelDXSound& s) { s.Use3D = true; });
    TestWave mono;  // positional buffers are mono
    mono.samples = std::vector<std::uint8_t>(16000, 0);
    EXPECT_EQ(AddWave(snd, mono, u"hum"), 0);
    return snd;
  }

  // A looping source on the z axis playing wave 0, with a minimum distance of 1 and a maximum of
  // 10.
  static TDelDXSound_3DMapDataCore Source(float Z, bool Enabled = true) {
    TDelDXSound_3DMapDataCore core;
    core.smdcEnabled = Enabled;
    core.smdcSndIndex = 0;
    core.smdcPos = TVector3::Create(0, 0, Z);
    core.smdcMinDist = 1;
    core.smdcMaxDist = 10;
    core.smdcLoop = true;
    return core;
  }

  // A source counts as playing only when its flag is set and its buffer is really playing.
  static bool SourcePlays(const TDelDXSound& Snd, std::int32_t ID) {
    const TDelDXSound_3DMapData* s = Snd.Snd3DMapDataByID(ID);
    return s && s->smdPlayed && Playing(s->smdSndBuff.Get());
  }

  // Moves the listener along z, facing +z with +y up; the result is false when nothing changes.
  static bool Move(TDelDXSound& Snd, float Z) {
    return Snd.SetListenerPos(TVector3::Create(0, 0, Z), TVector3::Create(0, 0, 1), TVector3::Create(0, 1, 0));
  }
};

TEST_F(PositionalSound, SourcesStartAndStopAsTheListenerMoves) {
  TDelDXSound& snd = Open3D();
  const std::int32_t inRange = snd.AddSnd3DMap(Source(5));
  const std::int32_t outOfRange = snd.AddSnd3DMap(Source(50));
  const std::int32_t disabled = snd.AddSnd3DMap(Source(0, false));
  ASSERT_EQ(inRange, 0);
  ASSERT_EQ(outOfRange, 1);
  ASSERT_EQ(disabled, 2);
  // The source at z 5 starts at once, while the one at z 50 does not.
  EXPECT_TRUE(SourcePlays(snd, inRange));
  EXPECT_FALSE(SourcePlays(snd, outOfRange));
  EXPECT_FALSE(SourcePlays(snd, disabled));  // not enabled: waits for the listener to move

  // At z 45 the distances are 40 to the first source, beyond 10, and 5 to the second, so the two
  // swap.
  ASSERT_TRUE(Move(snd, 45));
  EXPECT_FALSE(SourcePlays(snd, inRange));
  EXPECT_TRUE(SourcePlays(snd, outOfRange));
  EXPECT_FALSE(SourcePlays(snd, disabled));

  // A move below the smallest step changes nothing.
  EXPECT_FALSE(Move(snd, 45.0f + 1e-8f));
  // Near 45, adjacent floats are about 3.8e-6 apart, so 45.0f + 1e-8f rounds back to 45.0f and the
  // move above found no change.
  EXPECT_FALSE(SourcePlays(snd, inRange));

  ASSERT_TRUE(Move(snd, 4));
  EXPECT_TRUE(SourcePlays(snd, inRange));
  EXPECT_FALSE(SourcePlays(snd, outOfRange));
  // At z 4 the distances are 1, 46 and 4: the first and the disabled source play, and the far one
  // stops.
  EXPECT_TRUE(SourcePlays(snd, disabled));
  D3DVECTOR pos{};
  snd.Snd3DMapDataByID(outOfRange)->smdSnd3DBuff->GetPosition(&pos);
  // The stopped source's buffer keeps its position at z 50.
  EXPECT_EQ(pos.z, 50.0f);
}

TEST_F(PositionalSound, DeletingTheFirstOfThreeKeepsTheOthersIdentifiers) {
  TDelDXSound& snd = Open3D();
  for (float z : {1.0f, 2.0f, 3.0f}) snd.AddSnd3DMap(Source(z));
  ASSERT_EQ(snd.Snd3DMapCount(), 3);
  // Deleting index 0 moves the last source into its slot, so ID 2 now sits at index 0 ahead of ID
  // 1; IDs are not renumbered.
  ASSERT_TRUE(snd.DeleteSnd3DMapByIndex(0));
  ASSERT_EQ(snd.Snd3DMapCount(), 2);
  EXPECT_EQ(snd.Snd3DMapDataByIndex(0)->smdID, 2);
  EXPECT_EQ(snd.Snd3DMapDataByIndex(0)->smdCore.smdcPos.z, 3.0f);
  EXPECT_EQ(snd.Snd3DMapDataByIndex(1)->smdID, 1);
  EXPECT_EQ(snd.Snd3DMapDataByID(0), nullptr);
  EXPECT_EQ(snd.Snd3DMapDataByIndex(2), nullptr);
  // A new source takes the next unused ID, 3, not the freed 0.
  EXPECT_EQ(snd.AddSnd3DMap(Source(4)), 3);
  EXPECT_TRUE(snd.DeleteSnd3DMapByID(1));
  EXPECT_FALSE(snd.DeleteSnd3DMapByID(1));
  EXPECT_EQ(snd.Snd3DMapCount(), 2);

  // Emptying the player keeps the identifiers running.
  snd.ClearSndEffList();
  // ClearSndEffList removes every source; once a wave is added again, the next ID is 4, counting
  // on from before the clear.
  EXPECT_EQ(snd.Snd3DMapCount(), 0);
  TestWave mono;
  AddWave(snd, mono, u"again");
  EXPECT_EQ(snd.AddSnd3DMap(Source(1)), 4);
}

TEST_F(PositionalSound, NeedsUse3DAndAKeptImage) {
  TDelDXSound& flat = Open();
  AddWave(flat, TestWave{}, u"flat");
  // Without Use3D the player refuses any source.
  EXPECT_EQ(flat.AddSnd3DMap(Source(1)), -1);

  TDelDXSound& snd = Open3D();
  TMemoryStream s(MakeWave(TestWave{}));
  // Loading at index 3 grows the list, leaving entries 1 and 2 empty next to wave 0.
  ASSERT_TRUE(snd.LoadWavFromStream(3, s, static_cast<std::int32_t>(s.Size()), u"late", nullptr));
  TDelDXSound_3DMapDataCore gap = Source(1);
  gap.smdcSndIndex = 1;  // an entry that fills the gap holds no image
  EXPECT_EQ(snd.AddSnd3DMap(gap), -1);
  gap.smdcSndIndex = 4;
  // Index 4 lies past the list; neither refusal adds a source.
  EXPECT_EQ(snd.AddSnd3DMap(gap), -1);
  EXPECT_EQ(snd.Snd3DMapCount(), 0);
}

}  // namespace
