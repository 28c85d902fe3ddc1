/*
 * Loads the capture library once at start-up, binds its entries by name, and routes its per-slot
 * frame callbacks to std::function handlers. WgcStartCapture initialises a slot, stores its
 * handler under the slot's lock, registers the slot's fixed trampoline and starts capturing.
 * WgcStopCapture stops and finalises the slot, then clears the handler under the same lock. Each
 * trampoline holds that lock for the whole handler call, which makes clearing wait for a frame in
 * progress.
 */
#include "WGC.h"

#include <dxgi.h>
#include <windows.h>
#include <wrl/client.h>

#include <array>
#include <mutex>
#include <utility>

using Microsoft::WRL::ComPtr;

// Constant-initialised to null before gLibrary's constructor, which rebinds it; it stays null
// without the library or the entry.
TWgcSetCursorCapture SetCursorCapture = nullptr;

namespace {

// The library's entries as this program calls them.
using TWgcFrameCallback = void (*)(ID3D11Texture2D** Frame);
using TWgcSlotCall = std::int32_t (*)(std::int32_t Slot);
using TWgcInitialize = std::int32_t (*)(std::int32_t Slot, IDXGIDevice** Device);
using TWgcStopCapture = void (*)(std::int32_t Slot);
using TWgcRegisterCallback = std::int32_t (*)(std::int32_t Slot, TWgcFrameCallback Callback);
using TWgcCount = std::int32_t (*)();

// The slots outlive the library, whose threads call into them until it is freed.
struct TSlot {
  std::mutex Lock;
  TWgcFrameArrived Handler;
};
// Defined before gLibrary, so destroyed after it.
std::array<TSlot, kWgcSlots> gSlots;

struct TWgcLibrary {
  HMODULE Module = nullptr;
  TWgcSlotCall GetFrameCount = nullptr;  // bound, never called
  TWgcInitialize Initialize = nullptr;
  TWgcSlotCall Finalize = nullptr;
  TWgcCount GetMonitorCount = nullptr;  // bound, never called
  TWgcSlotCall StartCapture = nullptr;
  TWgcStopCapture StopCapture = nullptr;
  TWgcRegisterCallback RegisterCallbackFrameArrived = nullptr;

  TWgcLibrary() {
    // A failed load leaves every entry null, and each routine checks for that before calling.
    Module = LoadLibraryW(L"WGC.dll");
    if (!Module)
      return;
    Bind(GetFrameCount, "GetFrameCount");
    Bind(Initialize, "Initialize");
    Bind(Finalize, "Finalize");
    Bind(GetMonitorCount, "GetMonitorCount");
    Bind(StartCapture, "StartCapture");
    Bind(StopCapture, "StopCapture");
    Bind(RegisterCallbackFrameArrived, "RegisterCallbackFrameArrived");
    Bind(SetCursorCapture, "SetCursorCapture");
  }
  ~TWgcLibrary() {
    if (Module)
      FreeLibrary(Module);
  }
  TWgcLibrary(const TWgcLibrary&) = delete;
  TWgcLibrary& operator=(const TWgcLibrary&) = delete;

  template <class TEntry>
  void Bind(TEntry& Entry, const char* Name) {
    // GetProcAddress gives null for a missing name, so only that entry stays null.
    Entry = reinterpret_cast<TEntry>(reinterpret_cast<void*>(GetProcAddress(Module, Name)));
  }
};

// Loaded when the program starts and freed when it ends.
const TWgcLibrary gLibrary;

template <int Index>
void Trampoline(ID3D11Texture2D** Frame) {
  TSlot& slot = gSlots[Index];
  // Held while the handler runs, so SetHandler on this slot waits for the frame in progress.
  std::lock_guard<std::mutex> hold(slot.Lock);
  if (slot.Handler)
    slot.Handler(Frame);
}

template <int... I>
constexpr std::array<TWgcFrameCallback, sizeof...(I)> MakeTrampolines(std::integer_sequence<int, I...>) {
  return {&Trampoline<I>...};
}
// kTrampolines[i] is Trampoline<i>, one distinct plain function per slot.
constexpr auto kTrampolines = MakeTrampolines(std::make_integer_sequence<int, kWgcSlots>{});

void SetHandler(int Index, TWgcFrameArrived Handler) {
  // Index is not checked here; both callers check it first.
  TSlot& slot = gSlots[std::size_t(Index)];
  std::lock_guard<std::mutex> hold(slot.Lock);
  slot.Handler = std::move(Handler);
}

}  // namespace

bool IsWgcLoaded() { return gLibrary.Module != nullptr; }

bool WgcStartCapture(int Index, ID3D11Device* Device, TWgcFrameArrived Handler) {
  if (Index < 0 || Index >= kWgcSlots || !Device)
    return false;
  if (!IsWgcLoaded() || !gLibrary.Initialize || !gLibrary.RegisterCallbackFrameArrived || !gLibrary.StartCapture)
    return false;
  ComPtr<IDXGIDevice> dxgiDevice;
  if (FAILED(Device->QueryInterface(__uuidof(IDXGIDevice), &dxgiDevice)))
    return false;
  // A local copy is passed, so whatever the library writes through the pointer leaves dxgiDevice's
  // reference alone.
  IDXGIDevice* passed = dxgiDevice.Get();
  if (gLibrary.Initialize(Index, &passed) == 0)
    return false;
  // The handler is stored before the callback is registered, so the first frame already finds it.
  SetHandler(Index, std::move(Handler));
  if (gLibrary.RegisterCallbackFrameArrived(Index, kTrampolines[std::size_t(Index)]) == 0)
    return false;
  return gLibrary.StartCapture(Index) != 0;
}

bool WgcStopCapture(unsigned Index) {
  if (!IsWgcLoaded() || !gLibrary.StopCapture || !gLibrary.Finalize)
    return false;
  // Taking the index as unsigned turns a negative slot into a large one, which this check refuses.
  if (Index >= unsigned(kWgcSlots))
    return false;
  gLibrary.StopCapture(std::int32_t(Index));
  const bool result = gLibrary.Finalize(std::int32_t(Index)) != 0;
  // Cleared after Finalize, whatever its result.
  SetHandler(int(Index), nullptr);
  return result;
}
