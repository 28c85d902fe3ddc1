// TDelDX11's drawing: the 2D and 3D draw core and its conveniences, rectangles, round rectangles
// and frames, the deinterlacing pass, read-back of the current output and the checkerboard grid.
// The meshes come from DelDX11_Geometry; this file uploads and draws them.
#include "DelDX11.h"

#include "DelDX11_Geometry.h"
#include "DelDX11_Resource.h"
#include "DelDX11_Window.h"

#include <climits>

namespace {

using Microsoft::WRL::ComPtr;

// Opaque white vertex colour, so textured quads show the texture unchanged.
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
// Texture coordinates covering the whole texture once (left, top, right, bottom).
const TVector4 kFullUV = TVector4::Create(0, 0, 1, 1);
// The deinterlace source line that keeps the full even/odd mode switched off; skipping its first
// two characters ("//") gives the same line with the define switched on.
const char kFullDeinterlaceOff[] = "//#define EVEN_ODD_FULL_DEINTERLACING";

// Puts back target 0's blend switch and the depth test as they were.
class TSwitchKeeper {
 public:
  // Reads both switches at construction, so they must be taken before the caller changes them; the
  // destructor writes them back on every return path.
  explicit TSwitchKeeper(TDelDX11& Engine)
      : fEngine(Engine), fBlend(Engine.BlendEnabled(0)), fDepth(Engine.DepthStencilEnabled()) {}
  ~TSwitchKeeper() {
    fEngine.SetDepthStencilEnabled(fDepth);
    fEngine.SetBlendEnabled(0, fBlend);
  }
  TSwitchKeeper(const TSwitchKeeper&) = delete;
  TSwitchKeeper& operator=(const TSwitchKeeper&) = delete;

 private:
  TDelDX11& fEngine;
  BOOL fBlend;
  bool fDepth;
};

// Puts back one sampler slot's filter type and address mode.
class TSamplerKeeper {
 public:
  // Captures the slot's sampler settings when built; the destructor restores them however the
  // enclosing function returns.
  TSamplerKeeper(TDelDX11& Engine, int Slot)
      : fEngine(Engine), fSlot(Slot), fFilter(Engine.GetTextureFilterType(Slot)), fAddr(Engine.GetTextureAddrMode(Slot)) {}
  ~TSamplerKeeper() {
    fEngine.SetTextureFilterType(fSlot, fFilter);
    fEngine.SetTextureAddrMode(fSlot, fAddr);
  }
  TSamplerKeeper(const TSamplerKeeper&) = delete;
  TSamplerKeeper& operator=(const TSamplerKeeper&) = delete;

 private:
  TDelDX11& fEngine;
  int fSlot;
  D3D11_FILTER_TYPE fFilter;
  D3D11_TEXTURE_ADDRESS_MODE fAddr;
};

// Searching again from at + To.size() skips the text just inserted, so a To that contains From is
// not replaced again.
std::string ReplaceAll(std::string Text, const std::string& From, const std::string& To) {
  for (std::size_t at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
    Text.replace(at, From.size(), To);
  return Text;
}

// A null texture and an empty one both count as no picture.
bool HasPicture(const TDelDX11TextureCore* Texture) { return Texture && !Texture->IsEmpty(); }

}  // namespace

// ------------------------------------------------------------------------------------- draw core

bool TDelDX11::DrawBuffers(const void* pVertices, int VertexCount, UINT Stride, const std::uint16_t* pIndices,
                           int IndexCount, TTopology Topology, const std::function<void()>& Bind) {
  // Index buffers are R16_UINT, so a vertex past the 16-bit range could not be addressed; such a
  // draw is refused before anything is uploaded.
  if (VertexCount > kMaxIndexedVertices) {
    Log("Draw refused: " + std::to_string(VertexCount) + " vertices are more than 16-bit indices address");
    return false;
  }
  // Byte offsets of this draw's data inside the shared streaming buffers, set by Upload and passed
  // to the input-assembler bindings.
  UINT vertexOffset = 0, indexOffset = 0;
  // A count of zero or less fails here, as does a failed upload. The stride is the alignment, so
  // the vertex offset is a whole number of vertices.
  if (VertexCount <= 0 || !fDrawVertices.Upload(fDevice.Get(), fDeviceContext.Get(), pVertices,
                                                std::uint64_t(VertexCount) * Stride, Stride, vertexOffset)) {
    Log("fDevice.CreateBuffer(VertexBuffer) failed");
    return false;
  }
  // Indices are aligned to 2 bytes; the offset is given to IASetIndexBuffer, so DrawIndexed can
  // start at index 0.
  if (IndexCount <= 0 || !fDrawIndices.Upload(fDevice.Get(), fDeviceContext.Get(), pIndices,
                                              std::uint64_t(IndexCount) * sizeof(std::uint16_t),
                                              sizeof(std::uint16_t), indexOffset)) {
    Log("fDevice.CreateBuffer(IndexBuffer) failed");
    return false;
  }
  // The stride and offset are passed by address, which is why the locals above hold them.
  fDeviceContext->IASetVertexBuffers(0, 1, fDrawVertices.BufferAddress(), &Stride, &vertexOffset);
  fDeviceContext->IASetIndexBuffer(fDrawIndices.Buffer(), DXGI_FORMAT_R16_UINT, indexOffset);
  // Bind runs after the buffers are set and before the draw, so the world matrix, textures and
  // cull mode it sets apply to this draw.
  Bind();
  fDeviceContext->IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(Topology));
  // Base vertex and start index are 0 because both offsets were already applied when the buffers
  // were bound.
  fDeviceContext->DrawIndexed(static_cast<UINT>(IndexCount), 0, 0);
  return true;
}

bool TDelDX11::Render3D(const TVertex_3D* pVertexList, int VertexListCount, const std::uint16_t* pIndexList,
                        int IndexListCount, const std::vector<TDelDX11TextureCore*>& Texture, const TMatrix4X4* pTM) {
  return Render3D(pVertexList, VertexListCount, pIndexList, IndexListCount, tpTriangleList, Texture, pTM);
}

bool TDelDX11::Render3D(const TVertex_3D* pVertexList, int VertexListCount, const std::uint16_t* pIndexList,
                        int IndexListCount, TTopology Topology, const std::vector<TDelDX11TextureCore*>& Texture,
                        const TMatrix4X4* pTM) {
  // Texture i goes to slot i; slots past the vector's size are left as they were.
  return DrawBuffers(pVertexList, VertexListCount, sizeof(TVertex_3D), pIndexList, IndexListCount, Topology, [&] {
    if (pTM)
      SetWorldMatrix(*pTM);
    for (std::size_t i = 0; i < Texture.size(); ++i)
      SetTex(static_cast<int>(i), Texture[i]);
  });
}

bool TDelDX11::Render2D(const TVertex_PosUVColor* pVertexList, int VertexListCount, const std::uint16_t* pIndexList,
                        int IndexListCount, TTopology Topology, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM,
                        D3D11_CULL_MODE CullMode) {
  return DrawBuffers(pVertexList, VertexListCount, sizeof(TVertex_PosUVColor), pIndexList, IndexListCount, Topology,
                     [&] {
                       if (pTM)
                         SetWorldMatrix(*pTM);
                       SetTex(0, Texture);
                       SetCullMode(CullMode);
                     });
}

bool TDelDX11::Render2D(const TVertex_PosUVColor* pVertexList, int VertexListCount, TTopology Topology,
                        TDelDX11TextureCore* Texture, const TMatrix4X4* pTM, D3D11_CULL_MODE CullMode) {
  // Builds an index list with SequentialIndices for the vertex count, so vertex-only data takes
  // the same indexed path.
  const std::vector<std::uint16_t> indices = SequentialIndices(VertexListCount);
  return Render2D(pVertexList, VertexListCount, indices.data(), static_cast<int>(indices.size()), Topology, Texture,
                  pTM, CullMode);
}

bool TDelDX11::Render2D(const std::vector<TVertex_PosUVColor>& VertexList, const std::vector<std::uint16_t>& IndexList,
                        TTopology Topology, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM,
                        D3D11_CULL_MODE CullMode) {
  // The core takes int counts, so vectors larger than INT_MAX are refused rather than narrowed.
  if (VertexList.size() > std::size_t(INT_MAX) || IndexList.size() > std::size_t(INT_MAX))
    return false;
  return Render2D(VertexList.data(), static_cast<int>(VertexList.size()), IndexList.data(),
                  static_cast<int>(IndexList.size()), Topology, Texture, pTM, CullMode);
}

bool TDelDX11::Render2D(const std::vector<TVertex_PosUVColor>& VertexList, TTopology Topology,
                        TDelDX11TextureCore* Texture, const TMatrix4X4* pTM, D3D11_CULL_MODE CullMode) {
  if (VertexList.size() > std::size_t(INT_MAX))
    return false;
  return Render2D(VertexList.data(), static_cast<int>(VertexList.size()), Topology, Texture, pTM, CullMode);
}

bool TDelDX11::Render2D(const std::array<TVertex_PosUVColor, 4>& QuadVertices, TDelDX11TextureCore* Texture,
                        const TMatrix4X4* pTM, D3D11_CULL_MODE CullMode) {
  // Four indices drawn as a triangle strip give two triangles covering the quad.
  static const std::uint16_t strip[4] = {0, 1, 2, 3};
  return Render2D(QuadVertices.data(), 4, strip, 4, tpTriangleStrip, Texture, pTM, CullMode);
}

bool TDelDX11::DrawMesh(const TMesh2D& Mesh, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM) {
  return Render2D(Mesh.Vertices, Mesh.Indices, Mesh.Topology, Texture, pTM, D3D11_CULL_NONE);
}

// ---------------------------------------------------------------------------------- quad overloads

bool TDelDX11::Render2D(const TRect& Area, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM, bool Fill) {
  return Render2D(Area, kWhite, Texture, pTM, Fill);
}

bool TDelDX11::Render2D(const TRect& Area, std::uint32_t Color, const TVector4& UV, TDelDX11TextureCore* Texture,
                        const TMatrix4X4* pTM, bool Fill) {
  // Integer rectangles are moved by the pixel offset, as the other pixel-space paths are; float
  // rectangles passed straight in are not moved.
  TSingleRect r = TSingleRect::Create(Area);
  r.Move(PixelOffsetX, PixelOffsetY);
  return Render2D(r, Color, UV, Texture, pTM, Fill);
}

bool TDelDX11::Render2D(const TRect& Area, std::uint32_t Color, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM,
                        bool Fill) {
  return Render2D(Area, Color, kFullUV, Texture, pTM, Fill);
}

bool TDelDX11::Render2D(const TSingleRect& Area, std::uint32_t Color, const TVector4& UV, TDelDX11TextureCore* Texture,
                        const TMatrix4X4* pTM, bool Fill) {
  return DrawMesh(QuadMesh(Area, Color, UV, Fill), Texture, pTM);
}

bool TDelDX11::Render2D(const TSingleRect& Area, std::uint32_t Color, TDelDX11TextureCore* Texture,
                        const TMatrix4X4* pTM, bool Fill) {
  return Render2D(Area, Color, kFullUV, Texture, pTM, Fill);
}

bool TDelDX11::Render2D(const TSingleRect& Area, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM, bool Fill) {
  // Unlike the overloads that take a colour, this one draws nothing without a texture, since it
  // would only be a white quad.
  return HasPicture(Texture) && Render2D(Area, kWhite, Texture, pTM, Fill);
}

bool TDelDX11::Render2D(const TPoint& Pos, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM) {
  return Render2D(TVector2::Create(Pos.X + PixelOffsetX, Pos.Y + PixelOffsetY), Texture, pTM);
}

bool TDelDX11::Render2D(const TVector2& Pos, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM) {
  if (!HasPicture(Texture))
    return false;
  // The quad is the texture's own size, placed with its top-left corner at Pos.
  const TVector2 size = Texture->SizeF();
  return Render2D(TSingleRect::Create(Pos.x, Pos.y, Pos.x + size.x, Pos.y + size.y), kWhite, Texture, pTM, true);
}

bool TDelDX11::Render2D(TDelDX11TextureCore* Texture, const TMatrix4X4* pTM) {
  return HasPicture(Texture) && Render2D(TSingleRect::Create(GetRenderArea()), kWhite, Texture, pTM, true);
}

// ------------------------------------------------------------------------------------- rectangles

bool TDelDX11::FullRectRender(TDelDX11TextureCore* Texture, const TVector4& UV, bool AlphaBlend, bool UseMagicNum,
                              std::uint32_t Color, bool UseBigTri) {
  // Blend and depth are changed below; the keeper puts them back when the function returns.
  TSwitchKeeper keep(*this);
  SetBlendEnabled(0, AlphaBlend ? TRUE : FALSE);
  SetDepthStencilEnabled(false);
  ResetWorldMatrix();
  TSingleRect r = GetDisplayAreaF();
  TVector4 uv = UV;
  // With full UVs, doubling both the quad and the coordinates keeps 0..1 over the visible display
  // area: a 1920 x 1080 display becomes a 3840 x 2160 quad with UVs 0..2.
  if (UseBigTri) {
    r.Right *= 2;
    r.Bottom *= 2;
    uv = uv * 2.0f;
  }
  // The pixel offset is applied after doubling, so it moves the whole quad without being scaled.
  if (UseMagicNum)
    r.Move(PixelOffsetX, PixelOffsetY);
  return Render2D(r, Color, uv, Texture, nullptr, true);
}

bool TDelDX11::FullRectRender(TDelDX11TextureCore* Texture, bool AlphaBlend, bool UseMagicNum, std::uint32_t Color,
                              bool UseBigTri) {
  return FullRectRender(Texture, kFullUV, AlphaBlend, UseMagicNum, Color, UseBigTri);
}

bool TDelDX11::RectRender(TDelDX11TextureCore* Texture, const TRect& Area, std::uint32_t ColorDW, bool OnlyLine,
                          const TVector4* pUV, TRatioFix RatioFix, float RatioScale, bool ResetWMat) {
  if (ResetWMat)
    ResetWorldMatrix();
  // Without a picture the placement gets a zero size, and the rectangle is drawn untextured with
  // the given colour.
  const TPoint size = HasPicture(Texture) ? Texture->Size() : TPoint{0, 0};
  const TQuadPlacement p = PlaceTexture(Area, pUV, RatioFix, RatioScale, size);
  return Render2D(p.Area, ColorDW, p.UV, Texture, nullptr, !OnlyLine);
}

bool TDelDX11::RectRender(TDelDX11TextureCore* Texture, const TPoint& Point, std::uint32_t ColorDW, bool OnlyLine,
                          const TVector4* pUV, TRatioFix RatioFix, float RatioScale, bool ResetWMat) {
  // A null texture gives no size to build the rectangle from; an empty texture still goes on with
  // its Size.
  if (!Texture)
    return false;
  const TPoint size = Texture->Size();
  return RectRender(Texture, TRect{Point.X, Point.Y, Point.X + size.X, Point.Y + size.Y}, ColorDW, OnlyLine, pUV,
                    RatioFix, RatioScale, ResetWMat);
}

bool TDelDX11::RenderRectangle(float Left, float Top, float Right, float Bottom, std::uint32_t Color, bool Fill,
                               const TMatrix4X4* pTM, float AntiAliasThick) {
  return DrawMesh(RectangleMesh(TSingleRect::Create(Left, Top, Right, Bottom), Color, Fill, AntiAliasThick), nullptr,
                  pTM);
}

bool TDelDX11::RenderRectangle(const TSingleRect& Area, std::uint32_t Color, bool Fill, const TMatrix4X4* pTM,
                               float AntiAliasThick) {
  return RenderRectangle(Area.Left, Area.Top, Area.Right, Area.Bottom, Color, Fill, pTM, AntiAliasThick);
}

bool TDelDX11::RenderRectangle(const TRect& Area, std::uint32_t Color, bool Fill, const TMatrix4X4* pTM,
                               float AntiAliasThick) {
  return RenderRectangle(TSingleRect::Create(Area), Color, Fill, pTM, AntiAliasThick);
}

bool TDelDX11::RenderRectangle(const TVector3& Center, float Width, float Height, std::uint32_t Color, bool Fill,
                               const TMatrix4X4* pTM, float AntiAliasThick) {
  const double hw = Width / 2.0, hh = Height / 2.0;
  return RenderRectangle(float(Center.x - hw), float(Center.y - hh), float(Center.x + hw), float(Center.y + hh), Color,
                         Fill, pTM, AntiAliasThick);
}

bool TDelDX11::RenderRectangle(const TVector2& Center, int Width, int Height, std::uint32_t Color, bool Fill,
                               const TMatrix4X4* pTM, float AntiAliasThick) {
  return RenderRectangle(TVector3::Create(Center, 0), float(Width), float(Height), Color, Fill, pTM, AntiAliasThick);
}

bool TDelDX11::RenderRectangle(const TPoint& Center, int Width, int Height, std::uint32_t Color, bool Fill,
                               const TMatrix4X4* pTM, float AntiAliasThick) {
  return RenderRectangle(TVector2::Create(Center), Width, Height, Color, Fill, pTM, AntiAliasThick);
}

bool TDelDX11::RenderLineRect(const TSingleRect& Area, std::uint32_t Color, float Thick, const TMatrix4X4* pTM) {
  TSwitchKeeper keep(*this);
  SetDepthStencilEnabled(false);
  SetTex(0, nullptr);
  // Each bar is drawn even after an earlier one fails, because the call comes before && drawn; the
  // result is false if any bar failed.
  bool drawn = true;
  for (const TSingleRect& bar : LineRectBars(Area, Thick))
    drawn = RenderRectangle(bar, Color, true, pTM, 0) && drawn;
  return drawn;
}

bool TDelDX11::RenderLineRect(const TRect& Area, std::uint32_t Color, float Thick, const TMatrix4X4* pTM) {
  return RenderLineRect(TSingleRect::Create(Area), Color, Thick, pTM);
}

// ---------------------------------------------------------------------------- round rects, frames

bool TDelDX11::RoundRectRender(TDelDX11TextureCore* Texture, const TSingleRect& Area, std::uint32_t Color,
                               const TVector4& UV, TRatioFix RatioFix, float CornerR, int CornerDivision,
                               float OutlineSize, std::uint32_t OutlineColor, float RatioScale, const TMatrix4X4* PTM) {
  // The world matrix is always set here, to PTM or to identity; the meshes are then drawn with no
  // further matrix.
  if (PTM)
    SetWorldMatrix(*PTM);
  else
    ResetWorldMatrix();
  TRoundRectParams p;
  p.Area = Area;
  p.Color = Color;
  p.UV = UV;
  p.RatioFix = RatioFix;
  p.CornerR = CornerR;
  p.CornerDivision = CornerDivision;
  p.OutlineSize = OutlineSize;
  p.OutlineColor = OutlineColor;
  p.RatioScale = RatioScale;
  // The texture size feeds the aspect-ratio fit; with no picture it is zero.
  p.TextureSize = HasPicture(Texture) ? Texture->Size() : TPoint{0, 0};
  TMesh2D body, ring;
  if (!RoundRectMeshes(p, body, ring)) {
    Log("RoundRectRender: " + std::to_string(CornerDivision) + " corner divisions cannot be drawn");
    return false;
  }
  // The body carries the texture; the outline ring is drawn untextured, and only when the mesh
  // builder produced one.
  bool drawn = DrawMesh(body, Texture, nullptr);
  if (!ring.IsEmpty())
    drawn = DrawMesh(ring, nullptr, nullptr) && drawn;
  return drawn;
}

bool TDelDX11::PhotoFrameRender(TDelDX11TextureCore* Texture, const TSingleRect& Area, const TVector4& SrcMargin,
                                const TVector2& Scale, std::uint32_t Color, bool CenterRender) {
  // Falls back to the engine's default texture when none is given; if that is also null, the frame
  // is built with a zero size.
  TDelDX11TextureCore* texture = HasPicture(Texture) ? Texture : DefaultTexture();
  ResetWorldMatrix();
  const TPoint size = texture ? texture->Size() : TPoint{0, 0};
  return DrawMesh(PhotoFrameMesh(Area, SrcMargin, Scale, size, Color, CenterRender), texture, nullptr);
}

// ---------------------------------------------------------------------------------- deinterlacing

bool TDelDX11::CompileDeinterlaceShader(const std::string& Source) {
  // Serialises shader creation with the engine's other users of the device context.
  std::lock_guard<TVelFairLock> guard(fLock);
  if (!fDeviceContext)
    return false;
  // Both shader objects are created on first use and reused, so a later call recompiles into the
  // same objects.
  if (!fDeinterlaceShader)
    fDeinterlaceShader = std::make_unique<TDelDX11Shader>(fDeviceContext.Get());
  if (!fDeinterlaceShader_NoField)
    fDeinterlaceShader_NoField = std::make_unique<TDelDX11Shader>(fDeviceContext.Get());
  // The field variant is compiled from the source as given; the second one is compiled only if the
  // first succeeds.
  bool ok = fDeinterlaceShader->Compile(Source, 4.0f);
  // The no-field variant is compiled with the full even/odd define switched on, by removing the
  // comment marks before it.
  if (ok)
    ok = fDeinterlaceShader_NoField->Compile(ReplaceAll(Source, kFullDeinterlaceOff, kFullDeinterlaceOff + 2), 4.0f);
  Log(ok ? "DeinterlaceShader load succeeded." : "DeinterlaceShader load failed.");
  return ok;
}

bool TDelDX11::LoadDeinterlaceShader(const std::u16string& FileName) {
  std::string text;
  return ReadTextFile(FileName, text) && CompileDeinterlaceShader(text);
}

bool TDelDX11::GetDeinterlacedTexture(TDelDX11TextureCore* Src, std::unique_ptr<TDelDX11RenderTarget>& Dst) {
  // Rendering a texture into itself is refused; these checks run before the lock is taken.
  if (!HasPicture(Src) || Src == Dst.get() || !fDXReady)
    return false;
  std::lock_guard<TVelFairLock> guard(fLock);
  // A missing or failed compile of either variant sends the pass to recompile both from the
  // program's built-in resource.
  const bool compiled = fDeinterlaceShader && fDeinterlaceShader->Ready() && fDeinterlaceShader_NoField &&
                        fDeinterlaceShader_NoField->Ready();
  if (!compiled) {
    std::string text;
    if (!ReadProgramResource(u"DeinterlaceShader", text)) {
      Log("DeinterlaceShader resource not found");
      return false;
    }
    if (!CompileDeinterlaceShader(text))
      return false;
  }
  // Two constant registers, filled below: sizes, then field and similarity factors.
  if (!fDeinterlaceShaderConst)
    fDeinterlaceShaderConst = std::make_unique<TDelDX11ShaderConst>(fDeviceContext.Get(), 2, true, true);

  const TPoint size = Src->Size();
  // A target of a different size is dropped and remade at the source size, so each target pixel
  // matches one source texel.
  if (Dst && Dst->Size() != size)
    Dst.reset();
  if (!Dst)
    Dst = std::make_unique<TDelDX11RenderTarget>(fDeviceContext.Get(), size.X, size.Y, false, false);
  // A target that could not be made is not kept, so the next call tries again.
  if (Dst->IsEmpty()) {
    Dst.reset();
    Log("GetDeinterlacedTexture: the target cannot be made");
    return false;
  }

  // Everything the pass changes goes back as it was, on every path: switches, sampler 0, world
  // matrix, shader selection, render area and the bound output.
  TSwitchKeeper switches(*this);
  TSamplerKeeper sampler(*this, 0);
  TDelDX11Shader* shader;
  TDelDX11ShaderConst *shaderConst, *psShaderConst;
  GetShader(shader, shaderConst, psShaderConst);
  const TMatrix4X4 world = fWorldMatrix;
  const TRect area = GetRenderArea();
  TDelDX11RenderTarget* const target = fCurrentRenderTarget;
  ComPtr<ID3D11RenderTargetView> outputView;
  ComPtr<ID3D11DepthStencilView> depthView;
  // OMGetRenderTargets adds references, which the ComPtrs hold until restore has put the views
  // back.
  fDeviceContext->OMGetRenderTargets(1, &outputView, &depthView);
  // Declared after the keepers, so it runs first on the way out. After it come sampler 0 and then
  // the blend and depth switches.
  struct TRestore {
    std::function<void()> Run;
    ~TRestore() { Run(); }
  } restore{[&] {
    SetWorldMatrix(world);
    SetShader(shader, shaderConst, psShaderConst);
    fDeviceContext->OMSetRenderTargets(1, outputView.GetAddressOf(), depthView.Get());
    fCurrentRenderTarget = target;
    SetRenderArea(area);
  }};

  if (!SetRenderTarget(Dst.get(), nullptr, false, false)) {
    Log("GetDeinterlacedTexture: the target cannot be bound");
    return false;
  }
  const double w = size.X, h = size.Y;
  // Register 0: width, height and their reciprocals, which give one texel's step in texture
  // coordinates. The reciprocals are taken in double, then narrowed.
  fDeinterlaceShaderConst->SetParams(0, TVector4::Create(size.X, size.Y, float(1 / w), float(1 / h)));
  // Register 1: the source's field and the two similarity factors; the last component is unused.
  fDeinterlaceShaderConst->SetParams(
      1, TVector4::Create(float(Src->Field), fDeinterlaceSimValMinFactor, fDeinterlaceSimValMaxFactor, 0));
  // Field 0 or 1 takes the field shader. Any other value takes the variant with full even/odd
  // deinterlacing defined.
  const bool fieldFrame = Src->Field == 0 || Src->Field == 1;
  SetShader(fieldFrame ? fDeinterlaceShader.get() : fDeinterlaceShader_NoField.get(), fDeinterlaceShaderConst.get(),
            nullptr);
  SetTextureFilterType(0, D3D11_FILTER_TYPE_POINT);
  SetTextureAddrMode(0, D3D11_TEXTURE_ADDRESS_CLAMP);
  // Only the target's colour: the main depth buffer is not the pass's to clear.
  Dst->Clear(0xFFFF0000u);
  SetRenderArea(Src->Area());
  SetBlendEnabled(0, FALSE);
  SetDepthStencilEnabled(false);
  ResetWorldMatrix();
  // The display area maps onto the source-sized viewport: the quarter of this quad that falls into
  // it carries texture coordinates 0..1, one source texel per target pixel.
  const TSingleRect twice = TSingleRect::Create(0, 0, 2.0f * fDisplayWidth, 2.0f * fDisplayHeight);
  // The draw's own result is not checked; once the target is bound the call reports success.
  Render2D(twice, kWhite, TVector4::Create(0, 0, 2, 2), Src, nullptr, true);
  // Carries the frame identity over, so the output can be matched to its source.
  Dst->FrameNumber = Src->FrameNumber;
  Dst->Field = Src->Field;
  return true;
}

void TDelDX11::FinalizeDraw() {
  fDrawVertices.Release();
  fDrawIndices.Release();
  // Resetting the shader pointers makes the next deinterlace pass recompile against the current
  // device.
  fDeinterlaceShader.reset();
  fDeinterlaceShader_NoField.reset();
  fDeinterlaceShaderConst.reset();
}

// ------------------------------------------------------------------------------ capture and grid

template <class TTarget>
bool TDelDX11::CaptureOutput(TTarget* Target, const TRect* Area, bool VFlip) {
  if (!fDXReady || !fDeviceContext || !Target)
    return false;
  const auto read = [&](const TDelDX11TextureCore& Texture) {
    return Area ? Texture.Capture(Target, *Area, VFlip) : Texture.Capture(Target, VFlip);
  };
  // The source is tried in order: the current window, then the bound render target, then the back
  // buffer.
  if (TDelDX11Window* window = CurrentWindow())
    return Area ? window->Capture(Target, *Area, VFlip) : window->Capture(Target, VFlip);
  if (const TDelDX11RenderTarget* target = GetRenderTarget())
    return read(*target);
  // The back buffer is copied (resolved when multisampled) into a plain target and read there.
  if (!fBackBuffer)
    return false;
  D3D11_TEXTURE2D_DESC desc{};
  fBackBuffer->GetDesc(&desc);
  TDelDX11RenderTarget copy(fDeviceContext.Get(), int(desc.Width), int(desc.Height), false, false);
  // The copy must share the back buffer's format, as CopyResource and ResolveSubresource require;
  // otherwise nothing is read.
  if (copy.IsEmpty() || desc.Format != copy.TexDesc().Format)
    return false;
  // A multisampled back buffer cannot be copied directly, so it is resolved into the single-sample
  // copy.
  if (desc.SampleDesc.Count > 1)
    fDeviceContext->ResolveSubresource(copy.Texture2D(), 0, fBackBuffer.Get(), 0, desc.Format);
  else
    fDeviceContext->CopyResource(copy.Texture2D(), fBackBuffer.Get());
  return read(copy);
}

bool TDelDX11::Capture(TBitmap* Bitmap, bool VFlip) { return CaptureOutput(Bitmap, nullptr, VFlip); }
bool TDelDX11::Capture(TBitmap* Bitmap, const TRect& Area, bool VFlip) { return CaptureOutput(Bitmap, &Area, VFlip); }
bool TDelDX11::Capture(TVelImage* VelImage, bool VFlip) { return CaptureOutput(VelImage, nullptr, VFlip); }
bool TDelDX11::Capture(TVelImage* VelImage, const TRect& Area, bool VFlip) {
  return CaptureOutput(VelImage, &Area, VFlip);
}

bool TDelDX11::GetGridTexture(std::unique_ptr<TDelDX11Texture>& Target, int CellSize, TColor CellColor0,
                              TColor CellColor1) {
  if (!fDXReady || CellSize <= 0)
    return false;
  // The grid texture is two cells on each side: a cell size of 8 gives a 16 x 16 tile.
  const std::vector<std::uint32_t> texels = CheckerboardTexels(CellSize, CellColor0, CellColor1);
  if (texels.empty())
    return false;
  if (!Target)
    Target = std::make_unique<TDelDX11Texture>(fDeviceContext.Get());
  // An existing target is reloaded in place rather than replaced.
  return Target->LoadFromDIB32(texels.data(), 2 * CellSize, 2 * CellSize, 0, 0, false, false);
}

bool TDelDX11::GridRender(TDelDX11TextureCore* Source, float RepeatX, float RepeatY, const TSingleRect* pTargetArea) {
  if (!fDXReady || !HasPicture(Source))
    return false;
  // Drawn over the display (moved onto pixel centres) or over the target area in whole pixels;
  // repeats of 0 or less show the texture at one texel per pixel of the covered span.
  TSingleRect r;
  double spanX, spanY;
  if (pTargetArea) {
    // The target area is rounded to whole pixels, and the repeat span is taken from the rounded
    // size.
    r = TSingleRect::Create(pTargetArea->Round());
    spanX = r.Width();
    spanY = r.Height();
  } else {
    const TRect area = GetRenderArea();
    spanX = double(area.Right) - area.Left;
    spanY = double(area.Bottom) - area.Top;
    r = GetDisplayAreaF();
    r.Move(PixelOffsetX, PixelOffsetY);
  }
  // A repeat of 0 or less means one texel per pixel: a 1920-pixel span over a 16-texel-wide tile
  // gives 120 repeats.
  if (RepeatX <= 0)
    RepeatX = float(spanX / Source->Width());
  if (RepeatY <= 0)
    RepeatY = float(spanY / Source->Height());
  // Wrap addressing makes coordinates past 1 repeat the tile. The sampler keeper is declared
  // first, so the switch keeper's restore runs before it.
  TSamplerKeeper sampler(*this, 0);
  SetTextureAddrMode(0, D3D11_TEXTURE_ADDRESS_WRAP);
  TSwitchKeeper switches(*this);
  SetBlendEnabled(0, TRUE);
  SetDepthStencilEnabled(false);
  ResetWorldMatrix();
  return Render2D(r, kWhite, TVector4::Create(0, 0, RepeatX, RepeatY), Source, nullptr, true);
}
