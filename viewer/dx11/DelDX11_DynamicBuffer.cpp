/*
 * Gives the draws one reusable dynamic GPU buffer each, so they do not create a buffer per draw.
 * Upload grows the buffer through Grow, then maps it with no-overwrite when the aligned tail still
 * fits, or with discard when it does not. fUsed carries the end of the last upload from one call
 * to the next. Release drops the buffer and clears the counts, so the next Upload makes a new one.
 */
#include "DelDX11_DynamicBuffer.h"

#include <climits>
#include <cstring>

bool TDelDX11DynamicBuffer::Grow(ID3D11Device* Device, std::uint64_t Bytes) {
  // Doubles from the current or first capacity until Bytes fits: a first capacity of 65536 and a
  // request of 200000 give 262144.
  std::uint64_t capacity = fCapacity ? fCapacity : fInitialBytes;
  while (capacity < Bytes)
    capacity *= 2;
  if (capacity > UINT_MAX)
    return false;
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = static_cast<UINT>(capacity);
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = fBindFlags;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  Microsoft::WRL::ComPtr<ID3D11Buffer> buffer;
  if (FAILED(Device->CreateBuffer(&desc, nullptr, &buffer)))
    return false;
  fBuffer = buffer;
  fCapacity = desc.ByteWidth;
  fUsed = fCapacity;  // the next upload discards and starts at 0
  return true;
}

bool TDelDX11DynamicBuffer::Upload(ID3D11Device* Device, ID3D11DeviceContext* Context, const void* Data,
                                   std::uint64_t Bytes, UINT Alignment, UINT& Offset) {
  if (!Device || !Context || !Data || Bytes == 0 || Alignment == 0)
    return false;
  if ((!fBuffer || Bytes > fCapacity) && !Grow(Device, Bytes))
    return false;
  // Rounds the end of the last upload up to the next multiple of Alignment: fUsed 100 and a
  // 24-byte stride give 120.
  const std::uint64_t start = (std::uint64_t(fUsed) + Alignment - 1) / Alignment * Alignment;
  const bool fits = start + Bytes <= fCapacity;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(Context->Map(fBuffer.Get(), 0, fits ? D3D11_MAP_WRITE_NO_OVERWRITE : D3D11_MAP_WRITE_DISCARD, 0,
                          &mapped)) ||
      !mapped.pData)
    return false;
  Offset = fits ? static_cast<UINT>(start) : 0;
  std::memcpy(static_cast<std::uint8_t*>(mapped.pData) + Offset, Data, static_cast<std::size_t>(Bytes));
  Context->Unmap(fBuffer.Get(), 0);
  // The next upload appends after this one, or discards once the tail is too short.
  fUsed = static_cast<UINT>(Offset + Bytes);
  return true;
}

void TDelDX11DynamicBuffer::Release() {
  fBuffer.Reset();
  fCapacity = 0;
  fUsed = 0;
}
