// What the viewer stands on, checked on this machine's Windows layer: Direct3D 11 with a swap chain on
// a real window, HLSL compiled at run time, pixel-exact read-back, Winsock UDP, the registry and the
// Documents known folder.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <d3d11.h>
#include <d3dcompiler.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Owns one COM reference and releases it when it goes out of scope. Copying is deleted so that
// Release runs exactly once. operator& hands out the slot itself, so a Create call writes its new
// interface straight into p.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  T* get() const { return p; }
};

// A borderless popup window of the requested size at the screen origin, used as the swap chain's
// output. hwnd stays null if creation fails, which the test asserts on before using it.
struct TestWindow {
  HWND hwnd = nullptr;
  TestWindow(int w, int h) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VorSmokeWindow";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, wc.lpszClassName, L"smoke", WS_POPUP, 0, 0, w, h, nullptr, nullptr,
                           wc.hInstance, nullptr);
  }
  ~TestWindow() {
    if (hwnd) DestroyWindow(hwnd);
  }
};

// The vertex shader passes positions through as clip space unchanged, and the pixel shader returns
// the interpolated vertex colour. Because every vertex of the quad has the same colour, each
// covered pixel gets exactly that colour.
const char* const kShader = R"(
struct vs_input { float2 pos : POSITION; float4 col : COLOR; };
struct ps_input { float4 pos : SV_POSITION; float4 col : COLOR; };
ps_input vs_main(vs_input v) { ps_input o; o.pos = float4(v.pos, 0.0, 1.0); o.col = v.col; return o; }
float4 ps_main(ps_input i) : SV_TARGET { return i.col; }
)";

// Compiles one entry point of kShader for the given profile into `code`. The compiler's messages,
// if any, land in `error` so that a failed assertion can print them.
bool Compile(const char* entry, const char* profile, ComPtr<ID3DBlob>& code, std::string& error) {
  ComPtr<ID3DBlob> errors;
  HRESULT hr = D3DCompile(kShader, std::strlen(kShader), "smoke", nullptr, nullptr, entry, profile, 0, 0,
                          &code, &errors);
  if (errors.get())  // not NUL-terminated
    error.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
  return SUCCEEDED(hr);
}

TEST(PlatformSmoke, Direct3D11DrawsQuadAndReadsBackExactPixels) {
  constexpr int W = 64, H = 32;
  TestWindow window(W, H);
  ASSERT_NE(window.hwnd, nullptr);

  DXGI_SWAP_CHAIN_DESC sd{};
  sd.BufferCount = 2;
  sd.BufferDesc.Width = W;
  sd.BufferDesc.Height = H;
  sd.BufferDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.OutputWindow = window.hwnd;
  sd.SampleDesc.Count = 1;
  sd.Windowed = TRUE;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<IDXGISwapChain> swapChain;
  D3D_FEATURE_LEVEL level{};
  // Uses the hardware driver, so this fails on a machine without a usable Direct3D 11 device. The
  // HRESULT is printed in hex.
  HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                             D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                                             &sd, &swapChain, &device, &level, &context);
  ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;

  // Render target texture with a CPU-readable copy.
  D3D11_TEXTURE2D_DESC td{};
  td.Width = W;
  td.Height = H;
  td.MipLevels = 1;
  td.ArraySize = 1;
  td.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  td.SampleDesc.Count = 1;
  td.BindFlags = D3D11_BIND_RENDER_TARGET;
  // Drawing goes into a texture of our own rather than the swap chain's back buffer, so that it
  // can be copied to a CPU-readable staging texture.
  ComPtr<ID3D11Texture2D> target;
  ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&td, nullptr, &target)));
  ComPtr<ID3D11RenderTargetView> rtv;
  ASSERT_TRUE(SUCCEEDED(device->CreateRenderTargetView(target.get(), nullptr, &rtv)));

  ComPtr<ID3DBlob> vsCode, psCode;
  std::string error;
  ASSERT_TRUE(Compile("vs_main", "vs_4_0", vsCode, error)) << error;
  ASSERT_TRUE(Compile("ps_main", "ps_4_0", psCode, error)) << error;
  ComPtr<ID3D11VertexShader> vs;
  ComPtr<ID3D11PixelShader> ps;
  ASSERT_TRUE(SUCCEEDED(device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, &vs)));
  ASSERT_TRUE(SUCCEEDED(device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, &ps)));

  // The offsets match Vertex: two floats of position at byte 0, then four floats of colour at byte
  // 8.
  const D3D11_INPUT_ELEMENT_DESC layoutDesc[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  ComPtr<ID3D11InputLayout> layout;
  ASSERT_TRUE(SUCCEEDED(device->CreateInputLayout(layoutDesc, 2, vsCode->GetBufferPointer(),
                                                  vsCode->GetBufferSize(), &layout)));

  // A quad over the left half of the target, pure red.
  struct Vertex {
    float x, y, r, g, b, a;
  };
  // Four vertices drawn as a triangle strip, spanning clip x from -1 to 0 and the full height.
  // With W = 64, pixel centres 0.5 to 31.5 fall at clip x below 0, so exactly columns 0 to 31 turn
  // red.
  const Vertex quad[] = {{-1, 1, 1, 0, 0, 1}, {0, 1, 1, 0, 0, 1}, {-1, -1, 1, 0, 0, 1}, {0, -1, 1, 0, 0, 1}};
  D3D11_BUFFER_DESC bd{};
  bd.ByteWidth = sizeof(quad);
  bd.Usage = D3D11_USAGE_IMMUTABLE;
  bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  D3D11_SUBRESOURCE_DATA init{quad, 0, 0};
  ComPtr<ID3D11Buffer> vb;
  ASSERT_TRUE(SUCCEEDED(device->CreateBuffer(&bd, &init, &vb)));

  // Cleared to opaque blue, which becomes the expected colour of the right half.
  const float clear[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  context->ClearRenderTargetView(rtv.get(), clear);
  ID3D11RenderTargetView* rtvs[] = {rtv.get()};
  context->OMSetRenderTargets(1, rtvs, nullptr);
  D3D11_VIEWPORT vp{0, 0, float(W), float(H), 0, 1};
  context->RSSetViewports(1, &vp);
  UINT stride = sizeof(Vertex), offset = 0;
  ID3D11Buffer* vbs[] = {vb.get()};
  context->IASetVertexBuffers(0, 1, vbs, &stride, &offset);
  context->IASetInputLayout(layout.get());
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  context->VSSetShader(vs.get(), nullptr, 0);
  context->PSSetShader(ps.get(), nullptr, 0);
  context->Draw(4, 0);

  // td is reused for the staging copy: same size and format, with no binding and read access for
  // the CPU.
  td.BindFlags = 0;
  td.Usage = D3D11_USAGE_STAGING;
  td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&td, nullptr, &staging)));
  context->CopyResource(staging.get(), target.get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_TRUE(SUCCEEDED(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped)));
  int wrong = 0;
  for (int y = 0; y < H; ++y) {
    // Rows are stepped by RowPitch, which may be larger than W * 4 bytes.
    const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(mapped.pData) + y * mapped.RowPitch);
    for (int x = 0; x < W; ++x) {
      const std::uint32_t expected = x < W / 2 ? 0xFFFF0000u : 0xFF0000FFu;  // BGRA in memory = AARRGGBB
      if (row[x] != expected) ++wrong;
    }
  }
  context->Unmap(staging.get(), 0);
  EXPECT_EQ(wrong, 0);
  // Presenting also exercises the swap chain on the real window.
  EXPECT_TRUE(SUCCEEDED(swapChain->Present(0, 0)));
}

TEST(PlatformSmoke, WinsockUdpLoopback) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET rx = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  SOCKET tx = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(rx, INVALID_SOCKET);
  ASSERT_NE(tx, INVALID_SOCKET);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // Port 0 lets the system choose a free port; getsockname then writes the chosen port back into
  // addr, which becomes the send target.
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  int len = sizeof(addr);
  ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // A 2000 ms receive timeout makes a lost datagram fail the recv check instead of hanging the
  // test.
  DWORD timeout = 2000;
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  const char msg[] = "\x81\x01\x06\x01\xFF";
  // Exactly five bytes are sent, so the literal's terminating NUL stays behind.
  ASSERT_EQ(sendto(tx, msg, 5, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 5);
  char buf[16]{};
  EXPECT_EQ(recv(rx, buf, sizeof(buf), 0), 5);
  EXPECT_EQ(std::memcmp(buf, msg, 5), 0);
  closesocket(rx);
  closesocket(tx);
  WSACleanup();
}

TEST(PlatformSmoke, RegistryStringRoundTrip) {
  const wchar_t* key = L"SOFTWARE\\VorlaneSmokeTest";
  HKEY h{};
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
  const wchar_t value[] = L"3";
  // sizeof(value) counts the terminating NUL (two wide characters, 4 bytes), so the stored string
  // reads back terminated.
  ASSERT_EQ(RegSetValueExW(h, L"MonNumS", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof(value)), ERROR_SUCCESS);
  wchar_t read[16]{};
  DWORD size = sizeof(read), type = 0;
  ASSERT_EQ(RegQueryValueExW(h, L"MonNumS", nullptr, &type, reinterpret_cast<BYTE*>(read), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(std::wstring(read), L"3");
  RegCloseKey(h);
  // RegDeleteKeyW removes only a key without subkeys; this test creates none.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, key), ERROR_SUCCESS);
}

TEST(PlatformSmoke, DocumentsKnownFolderExists) {
  PWSTR path = nullptr;
  // The shell allocates the returned path; it is copied into a wstring before CoTaskMemFree
  // releases it.
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path)));
  const std::wstring documents(path);
  CoTaskMemFree(path);
  EXPECT_FALSE(documents.empty());
  // Confirms that the folder actually exists on disk and is a directory, not only that its path
  // could be resolved.
  const DWORD attributes = GetFileAttributesW(documents.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
