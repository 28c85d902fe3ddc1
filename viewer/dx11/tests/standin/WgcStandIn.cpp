// Stand-in for the capture library "WGC.dll", for the tests of a machine without Windows Graphics
// Capture: each started slot copies its monitor with GDI, on a thread of its own, into a new
// texture on the caller's device, and hands it to the slot's callback. Built as a plain-C DLL
// (it carries its own C++ runtime). One export is for tests only and never called by the viewer.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TFrameCallback = void (*)(ID3D11Texture2D** Frame);

constexpr int kSlots = 16;
constexpr auto kFrameInterval = std::chrono::milliseconds(30);

struct TSlot {
  std::mutex Lock;  // everything below but the thread's own flags
  ID3D11Device* Device = nullptr;
  TFrameCallback Callback = nullptr;
  RECT Monitor{};
  std::thread Thread;
  std::atomic<bool> Stop{false};
  std::atomic<bool> CursorShown{true};
  std::atomic<std::int32_t> Frames{0};
};
std::array<TSlot, kSlots> gSlots;

bool ValidSlot(std::int32_t Slot) { return Slot >= 0 && Slot < kSlots; }

std::vector<RECT> Monitors() {
  std::vector<RECT> found;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR, HDC, LPRECT Area, LPARAM List) -> BOOL {
        reinterpret_cast<std::vector<RECT>*>(List)->push_back(*Area);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The monitor's pixels (B, G, R, opaque), rows top-down, with the cursor when asked.
bool CopyScreen(const RECT& Area, bool Cursor, std::vector<std::uint32_t>& Pixels) {
  const int w = Area.right - Area.left, h = Area.bottom - Area.top;
  if (w <= 0 || h <= 0)
    return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool copied = false;
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    copied = BitBlt(memory, 0, 0, w, h, screen, Area.left, Area.top, SRCCOPY) != FALSE;
    CURSORINFO cursor{};
    cursor.cbSize = sizeof(cursor);
    if (copied && Cursor && GetCursorInfo(&cursor) && (cursor.flags & CURSOR_SHOWING))
      DrawIconEx(memory, cursor.ptScreenPos.x - Area.left, cursor.ptScreenPos.y - Area.top, cursor.hCursor, 0, 0, 0,
                 nullptr, DI_NORMAL);
    GdiFlush();
    if (copied) {
      Pixels.assign(static_cast<const std::uint32_t*>(bits), static_cast<const std::uint32_t*>(bits) + w * h);
      // GDI leaves the alpha byte alone.
      for (std::uint32_t& p : Pixels)
        p |= 0xFF000000u;
    }
    SelectObject(memory, old);
  }
  if (bitmap)
    DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return copied;
}

void CaptureLoop(TSlot* Slot) {
  std::vector<std::uint32_t> pixels;
  while (!Slot->Stop) {
    RECT area;
    ID3D11Device* device;
    TFrameCallback callback;
    {
      std::lock_guard<std::mutex> hold(Slot->Lock);
      area = Slot->Monitor;
      device = Slot->Device;
      callback = Slot->Callback;
    }
    if (device && callback && CopyScreen(area, Slot->CursorShown, pixels)) {
      D3D11_TEXTURE2D_DESC desc{};
      desc.Width = UINT(area.right - area.left);
      desc.Height = UINT(area.bottom - area.top);
      desc.MipLevels = 1;
      desc.ArraySize = 1;
      desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      desc.SampleDesc.Count = 1;
      desc.Usage = D3D11_USAGE_DEFAULT;
      desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
      D3D11_SUBRESOURCE_DATA data{pixels.data(), desc.Width * 4, 0};
      ID3D11Texture2D* texture = nullptr;
      if (SUCCEEDED(device->CreateTexture2D(&desc, &data, &texture))) {
        ++Slot->Frames;
        callback(&texture);
        if (texture)
          texture->Release();
      }
    }
    std::this_thread::sleep_for(kFrameInterval);
  }
}

void Halt(TSlot& Slot) {
  Slot.Stop = true;
  if (Slot.Thread.joinable())
    Slot.Thread.join();
}

// Stops the slot and gives it another device (or none).
void Rebind(TSlot& Slot, ID3D11Device* Device) {
  Halt(Slot);
  std::lock_guard<std::mutex> hold(Slot.Lock);
  if (Slot.Device)
    Slot.Device->Release();
  Slot.Device = Device;
}

}  // namespace

extern "C" {

__declspec(dllexport) std::int32_t SetCursorCapture(std::int32_t Slot, std::int32_t Flag) {
  if (!ValidSlot(Slot))
    return 0;
  gSlots[Slot].CursorShown = Flag != 0;
  return 1;
}

__declspec(dllexport) std::int32_t GetFrameCount(std::int32_t Slot) {
  return ValidSlot(Slot) ? gSlots[Slot].Frames.load() : 0;
}

__declspec(dllexport) std::int32_t GetMonitorCount() { return std::int32_t(Monitors().size()); }

// The slot captures monitor Slot on the device behind *Device.
__declspec(dllexport) std::int32_t Initialize(std::int32_t Slot, IDXGIDevice** Device) {
  if (!ValidSlot(Slot) || !Device || !*Device)
    return 0;
  const std::vector<RECT> monitors = Monitors();
  if (std::size_t(Slot) >= monitors.size())
    return 0;
  ID3D11Device* device = nullptr;
  if (FAILED((*Device)->QueryInterface(__uuidof(ID3D11Device), reinterpret_cast<void**>(&device))))
    return 0;
  TSlot& slot = gSlots[Slot];
  Rebind(slot, device);
  std::lock_guard<std::mutex> hold(slot.Lock);
  slot.Monitor = monitors[std::size_t(Slot)];
  slot.Frames = 0;
  return 1;
}

__declspec(dllexport) std::int32_t RegisterCallbackFrameArrived(std::int32_t Slot, TFrameCallback Callback) {
  if (!ValidSlot(Slot) || !Callback)
    return 0;
  std::lock_guard<std::mutex> hold(gSlots[Slot].Lock);
  gSlots[Slot].Callback = Callback;
  return 1;
}

__declspec(dllexport) std::int32_t StartCapture(std::int32_t Slot) {
  if (!ValidSlot(Slot))
    return 0;
  TSlot& slot = gSlots[Slot];
  {
    std::lock_guard<std::mutex> hold(slot.Lock);
    if (!slot.Device || !slot.Callback)
      return 0;
  }
  if (slot.Thread.joinable())
    return 1;  // already capturing
  // A running thread keeps the library's code: never unloaded before the process ends.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&StartCapture), &self);
  slot.Stop = false;
  slot.Thread = std::thread(CaptureLoop, &slot);
  return 1;
}

// Returns once the slot's thread has delivered its last frame.
__declspec(dllexport) void StopCapture(std::int32_t Slot) {
  if (ValidSlot(Slot))
    Halt(gSlots[Slot]);
}

__declspec(dllexport) std::int32_t Finalize(std::int32_t Slot) {
  if (!ValidSlot(Slot))
    return 0;
  Rebind(gSlots[Slot], nullptr);
  return 1;
}

// Tests only: calls the slot's last registered callback once more, as a library might deliver a
// frame that was under way when the capture stopped (no texture).
__declspec(dllexport) std::int32_t StandInDeliverLateFrame(std::int32_t Slot) {
  if (!ValidSlot(Slot))
    return 0;
  TFrameCallback callback;
  {
    std::lock_guard<std::mutex> hold(gSlots[Slot].Lock);
    callback = gSlots[Slot].Callback;
  }
  if (!callback)
    return 0;
  ID3D11Texture2D* none = nullptr;
  callback(&none);
  return 1;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID) {
  // Only at process end while a capture runs (the library is pinned then): its threads are gone.
  if (Reason == DLL_PROCESS_DETACH)
    for (TSlot& slot : gSlots)
      if (slot.Thread.joinable())
        slot.Thread.detach();
  return TRUE;
}
