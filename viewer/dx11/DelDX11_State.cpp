// The engine's pipeline state: choices among the state tables made by Initialize, the blend state
// rebuilt from its description, and the texture slots.

#include "DelDX11.h"

namespace {

bool ValidSlot(int Index) { return Index >= 0 && Index < 16; }
bool ValidTarget(int Index) { return Index >= 0 && Index < 8; }

// Table positions of a recorded value, -1 for a value without an entry.
int FillIndex(D3D11_FILL_MODE Mode) { return Mode == D3D11_FILL_WIREFRAME ? 0 : Mode == D3D11_FILL_SOLID ? 1 : -1; }
int CullIndex(D3D11_CULL_MODE Mode) { return Mode >= D3D11_CULL_NONE && Mode <= D3D11_CULL_BACK ? Mode - D3D11_CULL_NONE : -1; }
int FilterIndex(D3D11_FILTER_TYPE Type) { return Type == D3D11_FILTER_TYPE_POINT || Type == D3D11_FILTER_TYPE_LINEAR ? Type : -1; }
int AddressIndex(D3D11_TEXTURE_ADDRESS_MODE Mode) {
  return Mode >= D3D11_TEXTURE_ADDRESS_WRAP && Mode <= D3D11_TEXTURE_ADDRESS_MIRROR_ONCE ? Mode - D3D11_TEXTURE_ADDRESS_WRAP : -1;
}

}  // namespace

// --- Rasterizer --------------------------------------------------------------------------------------

void TDelDX11::SetFillMode(D3D11_FILL_MODE Value) {
  if (Value == fFillMode || FillIndex(Value) < 0)
    return;
  fFillMode = Value;
  if (fDeviceContext && CullIndex(fCullMode) >= 0)
    fDeviceContext->RSSetState(fDefaultRasterState[FillIndex(fFillMode)][CullIndex(fCullMode)].Get());
}

void TDelDX11::SetCullMode(D3D11_CULL_MODE Value) {
  if (Value == fCullMode || CullIndex(Value) < 0)
    return;
  fCullMode = Value;
  if (!fDeviceContext)
    return;
  fDeviceContext->RSSetState(nullptr);
  if (FillIndex(fFillMode) >= 0)
    fDeviceContext->RSSetState(fDefaultRasterState[FillIndex(fFillMode)][CullIndex(fCullMode)].Get());
}

// --- Depth -------------------------------------------------------------------------------------------

void TDelDX11::BindDepthState(ID3D11DepthStencilState* State) {
  if (fDeviceContext)
    fDeviceContext->OMSetDepthStencilState(State, 1);
}

void TDelDX11::SetDepthStencilEnabled(bool Value) {
  if (Value == fDepthStencilEnabled)
    return;
  fDepthStencilEnabled = Value;
  BindDepthState(fDepthStencilState[Value].Get());
}

void TDelDX11::SetZWriteEnabled(bool Value) {
  if (Value == fDepthStencilWriteEnabled)
    return;
  fDepthStencilWriteEnabled = Value;
  BindDepthState(Value ? fDepthStencilState[fDepthStencilEnabled].Get() : fDepthStencilReadOnlyState.Get());
}

// --- Blend -------------------------------------------------------------------------------------------

bool TDelDX11::UpdateBlendState() {
  if (!fDevice)
    return false;
  Microsoft::WRL::ComPtr<ID3D11BlendState> state;
  if (FAILED(fDevice->CreateBlendState(&fBlendDesc, &state)))
    return Fail("CreateBlendState() failed");
  if (!fDeviceContext)
    return false;
  const float factor[4] = {0, 0, 0, 0};
  fDeviceContext->OMSetBlendState(state.Get(), factor, 0x00FFFFFF);
  return true;
}

template <class T>
bool TDelDX11::SetBlendField(int Index, T D3D11_RENDER_TARGET_BLEND_DESC::*Field, T Value) {
  if (!ValidTarget(Index) || fBlendDesc.RenderTarget[Index].*Field == Value)
    return false;
  fBlendDesc.RenderTarget[Index].*Field = Value;
  UpdateBlendState();
  return true;
}

BOOL TDelDX11::BlendEnabled(int Index) const {
  return ValidTarget(Index) && fBlendDesc.RenderTarget[Index].BlendEnable;
}

void TDelDX11::SetBlendEnabled(int Index, BOOL Value) {
  if (ValidTarget(Index) && (Value != 0) != (fBlendDesc.RenderTarget[Index].BlendEnable != 0))
    SetBlendField(Index, &D3D11_RENDER_TARGET_BLEND_DESC::BlendEnable, Value);
}

#define VOR_BLEND_FIELD(Name, Type, Field, Outside)                                           \
  Type TDelDX11::Name(int Index) const {                                                     \
    return ValidTarget(Index) ? fBlendDesc.RenderTarget[Index].Field : Type(Outside);        \
  }                                                                                          \
  void TDelDX11::Set##Name(int Index, Type Value) {                                          \
    SetBlendField(Index, &D3D11_RENDER_TARGET_BLEND_DESC::Field, Value);                     \
  }
VOR_BLEND_FIELD(SrcBlend, D3D11_BLEND, SrcBlend, D3D11_BLEND_ZERO)
VOR_BLEND_FIELD(DestBlend, D3D11_BLEND, DestBlend, D3D11_BLEND_ZERO)
VOR_BLEND_FIELD(BlendOp, D3D11_BLEND_OP, BlendOp, D3D11_BLEND_OP_ADD)
VOR_BLEND_FIELD(SrcBlendAlpha, D3D11_BLEND, SrcBlendAlpha, D3D11_BLEND_ZERO)
VOR_BLEND_FIELD(DestBlendAlpha, D3D11_BLEND, DestBlendAlpha, D3D11_BLEND_ZERO)
VOR_BLEND_FIELD(BlendOpAlpha, D3D11_BLEND_OP, BlendOpAlpha, D3D11_BLEND_OP_ADD)
#undef VOR_BLEND_FIELD

void TDelDX11::SetAlphaToCoverageEnable(bool Value) {
  if (Value == AlphaToCoverageEnable())
    return;
  fBlendDesc.AlphaToCoverageEnable = Value ? -1 : 0;
  UpdateBlendState();
}

std::uint32_t TDelDX11::RS_SEPARATEALPHABLENDENABLE() const {
  return SrcBlend(0) == SrcBlendAlpha(0) && DestBlend(0) == DestBlendAlpha(0) ? 0 : 1;
}

void TDelDX11::SetRS_SEPARATEALPHABLENDENABLE(std::uint32_t Value) {
  // Only switching separate alpha factors off is possible: they become the colour factors.
  if (Value == RS_SEPARATEALPHABLENDENABLE() || Value == 1)
    return;
  D3D11_RENDER_TARGET_BLEND_DESC& target = fBlendDesc.RenderTarget[0];
  target.SrcBlendAlpha = target.SrcBlend;
  target.DestBlendAlpha = target.DestBlend;
  UpdateBlendState();
}

// --- Samplers ----------------------------------------------------------------------------------------

void TDelDX11::BindSampler(int Index) {
  const int filter = FilterIndex(fTextureFilterType[Index]);
  const int address = AddressIndex(fTextureAddrMode[Index]);
  if (!fDeviceContext || filter < 0 || address < 0)
    return;
  ID3D11SamplerState* samplers[] = {fDefaultSamplerState[filter][address].Get()};
  fDeviceContext->PSSetSamplers(UINT(Index), 1, samplers);
}

D3D11_FILTER_TYPE TDelDX11::GetTextureFilterType(int Index) const {
  return ValidSlot(Index) ? fTextureFilterType[Index] : D3D11_FILTER_TYPE_POINT;
}

void TDelDX11::SetTextureFilterType(int Index, D3D11_FILTER_TYPE Value) {
  if (!ValidSlot(Index) || Value == fTextureFilterType[Index] || FilterIndex(Value) < 0)
    return;
  fTextureFilterType[Index] = Value;
  BindSampler(Index);
}

D3D11_TEXTURE_ADDRESS_MODE TDelDX11::GetTextureAddrMode(int Index) const {
  return ValidSlot(Index) ? fTextureAddrMode[Index] : D3D11_TEXTURE_ADDRESS_WRAP;
}

void TDelDX11::SetTextureAddrMode(int Index, D3D11_TEXTURE_ADDRESS_MODE Value) {
  if (!ValidSlot(Index) || Value == fTextureAddrMode[Index] || AddressIndex(Value) < 0)
    return;
  fTextureAddrMode[Index] = Value;
  BindSampler(Index);
}

// --- Texture slots -----------------------------------------------------------------------------------

bool TDelDX11::SetTex(int Index, TDelDX11TextureCore* Tex) {
  if (!ValidSlot(Index))
    return false;
  if (!Tex)
    Tex = fDefaultTexture.get();
  fCurrentTexture[Index] = Tex;
  if (!fDeviceContext)
    return false;
  const bool ownPicture = Tex && !Tex->IsEmpty() && Tex->ResourceView();
  ID3D11ShaderResourceView* view = ownPicture ? Tex->ResourceView()
                                   : fDefaultTexture ? fDefaultTexture->ResourceView()
                                                     : nullptr;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> bound;
  fDeviceContext->PSGetShaderResources(UINT(Index), 1, &bound);
  if (bound.Get() == view)
    return false;
  ID3D11ShaderResourceView* views[] = {view};
  fDeviceContext->PSSetShaderResources(UINT(Index), 1, views);
  return ownPicture;
}

TDelDX11TextureCore* TDelDX11::GetTex(int Index) const {
  return ValidSlot(Index) ? fCurrentTexture[Index] : nullptr;
}
