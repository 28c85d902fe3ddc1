/*
 * Records PCM audio into four equal blocks queued with a wave-in device that signals an event as
 * each block is finished. A thread started by SetActive waits on that event, hands each finished
 * block to OnDataAvailable and queues it again while recording. SetActive(false) resets the
 * device, lets the thread hand over the returned blocks and join, and only then unprepares and
 * closes. The format fields are read only at activation.
 */
#include "WaveIn.h"

#include <mmsystem.h>

namespace {

constexpr int kBuffers = 4;
constexpr int kBlockMs = 20;

}  // namespace

TWaveIn::~TWaveIn() { SetActive(false); }

int TWaveIn::PcmFormat(int Index) const {
  switch (Index) {
    case kSampleRate: return fSampleRate;
    case kBitsPerSample: return fBitsPerSample;
    case kChannels: return fChannels;
    default: return 0;
  }
}

void TWaveIn::SetPcmFormat(int Index, int Value) {
  // Zero and negative values leave the field at its earlier value.
  if (Value < 1)
    return;
  switch (Index) {
    case kSampleRate: fSampleRate = Value; break;
    case kBitsPerSample: fBitsPerSample = Value; break;
    case kChannels: fChannels = Value; break;
    default: break;
  }
}

bool TWaveIn::SetActive(bool Value) {
  if (!Value) {
    if (!fWave)
      return true;
    // Cleared before the reset so the thread does not queue the returned blocks again.
    fRecording = false;
    waveInReset(fWave);  // every queued block comes back marked done
    // Wakes the thread at once instead of after its 100 ms wait.
    SetEvent(fEvent);
    if (fThread.joinable())
      fThread.join();
    // Unprepared only after the join, when the thread no longer touches the headers.
    for (WAVEHDR& header : fHeaders)
      waveInUnprepareHeader(fWave, &header, sizeof(header));
    waveInClose(fWave);
    CloseHandle(fEvent);
    fWave = nullptr;
    fEvent = nullptr;
    fHeaders.clear();
    fBuffers.clear();
    return true;
  }
  if (fWave)
    return true;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = WORD(fChannels);
  format.nSamplesPerSec = DWORD(fSampleRate);
  format.wBitsPerSample = WORD(fBitsPerSample);
  // Bytes per frame: with the defaults, 2 channels of 16 bits give 4, and 48000 frames a second
  // give 192000 bytes a second.
  format.nBlockAlign = WORD(fChannels * fBitsPerSample / 8);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  fEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const UINT device = fDeviceId < 0 ? WAVE_MAPPER : UINT(fDeviceId);
  if (!fEvent || waveInOpen(&fWave, device, &format, reinterpret_cast<DWORD_PTR>(fEvent), 0, CALLBACK_EVENT) !=
                     MMSYSERR_NOERROR) {
    fWave = nullptr;
    if (fEvent)
      CloseHandle(fEvent);
    fEvent = nullptr;
    return false;
  }
  // One 20 ms block rounded down to whole frames: 192000*20/1000 = 3840 bytes, which is a multiple
  // of 4.
  const std::size_t blockBytes = std::size_t(format.nAvgBytesPerSec) * kBlockMs / 1000 / format.nBlockAlign *
                                 format.nBlockAlign;
  fBuffers.assign(kBuffers, std::vector<char>(blockBytes));
  fHeaders.assign(kBuffers, WAVEHDR{});
  for (int i = 0; i < kBuffers; ++i) {
    fHeaders[std::size_t(i)].lpData = fBuffers[std::size_t(i)].data();
    fHeaders[std::size_t(i)].dwBufferLength = DWORD(blockBytes);
    waveInPrepareHeader(fWave, &fHeaders[std::size_t(i)], sizeof(WAVEHDR));
    waveInAddBuffer(fWave, &fHeaders[std::size_t(i)], sizeof(WAVEHDR));
  }
  // The flag and the thread are set up before waveInStart, so the first finished block already has
  // a reader.
  fRecording = true;
  fThread = std::thread([this] { Record(); });
  waveInStart(fWave);
  return true;
}

// Hands each filled block over and queues it again while recording.
void TWaveIn::Record() {
  while (true) {
    WaitForSingleObject(fEvent, 100);
    for (WAVEHDR& header : fHeaders) {
      if (!(header.dwFlags & WHDR_DONE))
        continue;
      if (header.dwBytesRecorded > 0 && OnDataAvailable)
        OnDataAvailable(header.lpData, int(header.dwBytesRecorded));
      // Clearing the flag and count means each filling is handed over only once.
      header.dwFlags &= ~DWORD(WHDR_DONE);
      header.dwBytesRecorded = 0;
      if (fRecording)
        waveInAddBuffer(fWave, &header, sizeof(header));
    }
    // Returns only after a full pass with recording off, so blocks returned by waveInReset are
    // still handed over.
    if (!fRecording)
      return;
  }
}
