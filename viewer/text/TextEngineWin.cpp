// The engine side of text drawing under Windows: glyph textures on the engine's device, the quads
// drawn through its 2D core, and the state a text object changes around its words.
#include "TextEngine.h"

#include "DelDX11.h"

namespace {

// Empty follows the device texture's IsEmpty, so a texture whose LoadFromBitmap failed is skipped
// by Core.
class TGlyphTextureDX : public TGlyphTexture {
public:
  explicit TGlyphTextureDX(ID3D11DeviceContext* Context) : Texture(Context) {}
  bool Empty() const override { return Texture.IsEmpty(); }
  // The copy is made on the same device context and receives the picture through Assign.
  std::unique_ptr<TGlyphTexture> Share() const override {
    auto Shared = std::make_unique<TGlyphTextureDX>(Texture.DeviceContext());
    Shared->Texture.Assign(&Texture);
    return Shared;
  }
  TDelDX11Texture Texture;
};

// Returns the device texture only for a non-empty TGlyphTextureDX. Any other texture, or nullptr,
// yields nullptr, and TextDrawGlyph then draws no run.
TDelDX11TextureCore* Core(TGlyphTexture* T) {
  auto* DX = dynamic_cast<TGlyphTextureDX*>(T);
  return DX && !DX->Empty() ? &DX->Texture : nullptr;
}

// Untextured: the default shader over the engine's white texture, so the vertex colours show.
void DrawPlain(TDelDX11& E, const TGlyphQuad& Quad) {
  E.SetShader(nullptr, nullptr, nullptr);
  E.Render2D(Quad, nullptr, nullptr, D3D11_CULL_NONE);
}

}  // namespace

int TextDisplayWidth(const TDelDX11* Engine) { return Engine ? Engine->DisplayWidth() : TextDefaultDisplayWidth; }
int TextDisplayHeight(const TDelDX11* Engine) { return Engine ? Engine->DisplayHeight() : TextDefaultDisplayHeight; }

std::unique_ptr<TGlyphTexture> TextUploadGlyph(TDelDX11* Engine, const TBitmap& Bitmap, bool& Loaded) {
  Loaded = false;
  // Without an engine or device context nothing is made, and Loaded stays false.
  if (!Engine || !Engine->DeviceContext()) return nullptr;
  auto T = std::make_unique<TGlyphTextureDX>(Engine->DeviceContext());
  // The object is returned even when loading fails; the caller learns of the failure through
  // Loaded and Empty.
  Loaded = T->Texture.LoadFromBitmap(&Bitmap, 1, true);
  return T;
}

void TextDrawGlyph(TDelDX11* Engine, const TGlyphDraw& D) {
  if (!Engine) return;
  TDelDX11& E = *Engine;
  if (D.HasSelection) DrawPlain(E, D.Selection);
  if (TDelDX11TextureCore* Texture = Core(D.Texture)) {
    // The wire frame is drawn before the textured run, and the fill mode is set back to solid so
    // that later draws are filled.
    if (D.Wireframe) {
      E.SetFillMode(D3D11_FILL_WIREFRAME);
      E.Render2D(D.Run, nullptr, nullptr, D3D11_CULL_NONE);
      E.SetFillMode(D3D11_FILL_SOLID);
    }
    if (D.WithOutline)
      E.Render2D(D.RunAndRing.data(), int(D.RunAndRing.size()), tpTriangleList, Texture, nullptr, D3D11_CULL_NONE);
    else
      E.Render2D(D.Run, Texture, nullptr, D3D11_CULL_NONE);
  }
  if (D.HasLoMark) DrawPlain(E, D.LoMark);
  if (D.HasHiMark) DrawPlain(E, D.HiMark);
}

// The three modes are read before they change, which is what lets TextEndDraw restore them.
// Without an engine the zero defaults come back, and TextEndDraw then does nothing.
TTextDrawState TextBeginDraw(TDelDX11* Engine, const TMatrix4X4* TM) {
  TTextDrawState Saved;
  if (!Engine) return Saved;
  Saved.CullMode = Engine->CullMode();
  Saved.AddrMode0 = Engine->GetTextureAddrMode(0);
  Saved.AddrMode1 = Engine->GetTextureAddrMode(1);
  Engine->SetCullMode(D3D11_CULL_NONE);
  Engine->SetTextureAddrMode(0, D3D11_TEXTURE_ADDRESS_CLAMP);
  Engine->SetTextureAddrMode(1, D3D11_TEXTURE_ADDRESS_WRAP);
  Engine->SetWorldMatrix(TM);
  return Saved;
}

void TextEndDraw(TDelDX11* Engine, const TTextDrawState& Saved) {
  if (!Engine) return;
  Engine->SetCullMode(D3D11_CULL_MODE(Saved.CullMode));
  Engine->SetTextureAddrMode(0, D3D11_TEXTURE_ADDRESS_MODE(Saved.AddrMode0));
  Engine->SetTextureAddrMode(1, D3D11_TEXTURE_ADDRESS_MODE(Saved.AddrMode1));
}
