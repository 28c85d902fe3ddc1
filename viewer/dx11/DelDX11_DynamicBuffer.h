#pragma once
// A GPU buffer that the draws stream their vertices or indices through. Each upload is appended
// after the previous one without waiting for the GPU (no-overwrite); when the rest of the buffer is
// too small the buffer is discarded and filled again from its start, and when one upload is larger
// than the whole buffer it is remade twice as large. So a draw makes no buffer of its own.
//
// Nothing here locks: the engine's lock covers every use of the immediate context.

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>

class TDelDX11DynamicBuffer {
 public:
  // BindFlags: D3D11_BIND_VERTEX_BUFFER or D3D11_BIND_INDEX_BUFFER; InitialBytes: first capacity.
  TDelDX11DynamicBuffer(UINT BindFlags, UINT InitialBytes) : fBindFlags(BindFlags), fInitialBytes(InitialBytes) {}

  // Copies Bytes from Data into the buffer; Offset receives the byte offset where they start (a
  // multiple of Alignment). False, with nothing bound or changed, for no data or when the buffer
  // cannot be made or written.
  bool Upload(ID3D11Device* Device, ID3D11DeviceContext* Context, const void* Data, std::uint64_t Bytes,
              UINT Alignment, UINT& Offset);
  ID3D11Buffer* Buffer() const { return fBuffer.Get(); }
  ID3D11Buffer* const* BufferAddress() const { return fBuffer.GetAddressOf(); }
  UINT Capacity() const { return fCapacity; }
  // Releases the buffer (the engine's device goes).
  void Release();

 private:
  bool Grow(ID3D11Device* Device, std::uint64_t Bytes);

  UINT fBindFlags;
  UINT fInitialBytes;
  Microsoft::WRL::ComPtr<ID3D11Buffer> fBuffer;
  UINT fCapacity = 0;
  UINT fUsed = 0;
};
