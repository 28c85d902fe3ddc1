#pragma once
// The Direct3D 11 engine component: one device with its immediate context, one swap chain on a
// window, the back buffer's view with a depth buffer, fixed tables of pipeline states, the default
// shader with its constant buffer, white and black default textures, the camera, the matrices and
// viewport, the frame cycle under the engine's lock, and extra output windows.
//
// Threads: Initialize and Finalize run on the main thread while nothing else uses the engine. Every
// other use of the device context (drawing, uploads, read-backs, constant updates, compiling) holds
// the engine's re-entrant lock (Lock ... UnLock, or the frame bracket RenderBegin ... RenderEnd).
//
// Failures are a False result and, for Direct3D and DXGI failures, a line to OnLog.

#include "DelDX11_Camera.h"
#include "DelDX11_DynamicBuffer.h"
#include "DelDX11_Fnc.h"
#include "DelDX11_Geometry.h"
#include "DelDX11_Shader.h"
#include "DelDX11_Shapes.h"
#include "DelDX11_Texture.h"
#include "DelDX11_Type.h"
#include "DelDX11_Window.h"
#include "Forms.h"
#include "VelClasses.h"
#include "VelMath.h"

#include <d3d11.h>
#include <dxgi.h>
#include <wrl/client.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Pixel-centre offsets that drawing adds to integer positions, shared by every engine: X is never
// changed by the engine; Y follows OrthoProj (+0.5 orthographic, -0.5 perspective).
inline float PixelOffsetX = 0.5f;
inline float PixelOffsetY = 0.5f;
// The names the viewer's code uses for the same two values (FullRectRender's UseMagicNum).
inline float& MagicNumX = PixelOffsetX;
inline float& MagicNumY = PixelOffsetY;

using TGetStrProc = std::function<void(const std::string& Text)>;
using TDelDX11_MatrixEvent = std::function<void(TObject* Sender, const TMatrix4X4& Matrix)>;

class TDelDX11 : public TObject {
 public:
  // Owner: the window control the engine sits on (it becomes ScreenWindow in Loaded), or nil.
  explicit TDelDX11(TWinControl* Owner = nullptr);
  ~TDelDX11() override;
  TDelDX11(const TDelDX11&) = delete;
  TDelDX11& operator=(const TDelDX11&) = delete;

  // --- Life cycle ------------------------------------------------------------------------------
  // After the settings are made: defaults ScreenWindow to the owner and ScreenHandle to its window,
  // and with AutoInit installs the one-shot idle handler that initialises at the first idle moment.
  void Loaded();
  // Device, swap chain and defaults (Finalize first); raises OnInitialize. True when ready.
  bool Initialize();
  // Releases every Direct3D object; raises OnFinalize when the engine was ready.
  void Finalize();
  // Makes Factory, optionally chooses the adapter (AllowSelectAdapter), and sets the refresh rate
  // for the display size from the first output's modes (left as given when none fits).
  bool GetAvalableScreenMode(std::uint32_t& Numerator, std::uint32_t& Denominator, bool AllowSelectAdapter);

  std::string Name = "DelDX11";
  TWinControl* Owner() const { return fOwner; }

  // --- Settings (DisplayWidth, DisplayHeight, BufferCount and VSync only while not ready) ------
  bool AutoInit() const { return fAutoInit; }
  void SetAutoInit(bool Value) { fAutoInit = Value; }
  int DisplayWidth() const { return fDisplayWidth; }
  void SetDisplayWidth(int Value);
  int DisplayHeight() const { return fDisplayHeight; }
  void SetDisplayHeight(int Value);
  int BufferCount() const { return fBufferCount; }
  void SetBufferCount(int Value);
  bool VSync() const { return fVSync; }
  void SetVSync(bool Value);
  // $00BBGGRR; the stored colour's alpha is always 0.
  TColor ClearColor() const { return fClearColor.ToColor(); }
  void SetClearColor(TColor Value) { fClearColor = TColorRGBA::Create(Value, 0); }
  const TColorRGBA& ClearColorRGBA() const { return fClearColor; }
  bool SelectHighPerformanceAdapter() const { return fSelectHighPerformanceAdapter; }
  void SetSelectHighPerformanceAdapter(bool Value) { fSelectHighPerformanceAdapter = Value; }
  // A positive limit picks the highest display rate at or below it for the swap chain.
  int FrameRateLimit() const { return fFrameRateLimit; }
  void SetFrameRateLimit(int Value) { fFrameRateLimit = Value; }
  bool MultiSampleAntiAliasing() const { return fMultiSampleAntiAliasing; }
  void SetMultiSampleAntiAliasing(bool Value) { fMultiSampleAntiAliasing = Value; }
  float DeinterlaceSimValMinFactor() const { return fDeinterlaceSimValMinFactor; }
  void SetDeinterlaceSimValMinFactor(float Value) { fDeinterlaceSimValMinFactor = Value; }
  float DeinterlaceSimValMaxFactor() const { return fDeinterlaceSimValMaxFactor; }
  void SetDeinterlaceSimValMaxFactor(float Value) { fDeinterlaceSimValMaxFactor = Value; }
  // Stored only.
  TVector3 EnvLightColor() const { return fEnvLightColor.xyz; }
  void SetEnvLightColor(const TVector3& Value) { fEnvLightColor.xyz = Value; }
  float EnvLightFactor() const { return fEnvLightColor.w; }
  void SetEnvLightFactor(float Value) { fEnvLightColor.w = Value; }

  TGetStrProc OnLog;
  TNotifyEvent OnInitialize;
  TNotifyEvent OnFinalize;
  TDelDX11_MatrixEvent OnSetProjMatrix;
  TDelDX11_MatrixEvent OnSetWorldMatrix;  // stored; nothing raises it

  // --- What Initialize made ----------------------------------------------------------------------
  bool DXReady() const { return fDXReady; }
  bool IsNvidia() const { return fIsNvidia; }
  ID3D11Device* Device() const { return fDevice.Get(); }
  ID3D11DeviceContext* DeviceContext() const { return fDeviceContext.Get(); }
  IDXGIFactory* Factory() const { return fFactory.Get(); }
  IDXGIAdapter* Adapter() const { return fAdapter.Get(); }
  const DXGI_ADAPTER_DESC& AdapterInfo() const { return fAdapterDesc; }
  D3D_FEATURE_LEVEL FeatureLevel() const { return fFeatureLevel; }
  IDXGISwapChain* SwapChain() const { return fSwapChain.Get(); }
  const DXGI_SWAP_CHAIN_DESC& SwapChainDesc() const { return fSwapChainDesc; }
  ID3D11Texture2D* BackBuffer() const { return fBackBuffer.Get(); }
  ID3D11RenderTargetView* RenderTargetView() const { return fRenderTargetView.Get(); }
  ID3D11Texture2D* DepthBuffer() const { return fDepthBuffer.Get(); }
  DXGI_FORMAT RenderTargetFormat() const { return fRenderTargetFormat; }
  TDelDX11Shader* DefaultShader() const { return fDefaultShader.get(); }
  TDelDX11ShaderConst* DefaultShaderConst() const { return fDefaultShaderConst.get(); }
  TDelDX11Texture* DefaultTexture() const { return fDefaultTexture.get(); }
  TDelDX11Texture* BlackTexture() const { return fBlackTexture.get(); }

  // --- Frame cycle -------------------------------------------------------------------------------
  void Lock() { fLock.Lock(); }
  void UnLock() { fLock.UnLock(); }
  bool TryLock() { return fLock.TryLock(); }
  bool Locked() const { return fLock.Locked(); }

  // Takes the engine's lock, then checks the device (_DeviceCheck) and clears (_Clear); on any
  // failure the lock is released again and the result is False. True: the caller holds the lock
  // until RenderEnd.
  bool RenderBegin(bool _Clear, bool _DeviceCheck);
  // Present, then UnLock; the result is Present's.
  bool RenderEnd();

  // Clears the current output (extra window, render target or back buffer) to the colour, and the
  // main depth buffer's depth (1.0) and/or stencil (0) as asked.
  bool Clear(const TColorRGBA& ClearCol, bool DepthClear, bool StencilClear);
  bool Clear(bool DepthClear, bool StencilClear) { return Clear(fClearColor, DepthClear, StencilClear); }
  // Colour $AARRGGBB; depth always, stencil with ClearZBuffer.
  bool ClearScreen(std::uint32_t Color, bool ClearZBuffer);
  bool ClearScreen();

  // The current output's swap chain presents (an extra window with sync interval 0, the main one
  // with 1 when VSync); a successful present counts a frame.
  bool Present();
  // False while the last presented frame is still being drawn. A frame begun then would only wait
  // in Present for it, holding the engine's lock (Wine's Direct3D even spins a processor there): a
  // drawing loop that asks first skips that tick instead.
  bool ReadyForFrame();
  // Frames per second since the previous read.
  float FPS() { return fFPS.FPS(); }
  // Frames presented since the previous FPS read.
  int FrameCount() const { return fFPS.FrameCount(); }
  // Nothing of the main output is visible (a test present reports occlusion).
  bool IsStandByMode();
  // The device exists and has not been removed.
  bool DeviceCheck();

  // Full screen: recorded only without a swap chain (used by the next Initialize).
  bool FullScreen() const { return fFullMode; }
  void SetFullScreen(bool Value);

  // New back and depth buffers of Width x Height; viewport, aspect and projection stay.
  bool SizeReset(int Width, int Height);

  // Output to a render target (nil: the back buffer) with the given depth view, or the main one
  // when it is nil and UseDefaultStencileView. AndViewPort sets the stored viewport again.
  bool SetRenderTarget(TDelDX11RenderTarget* RenderTarget, ID3D11DepthStencilView* DepthStencilView,
                       bool AndViewPort, bool UseDefaultStencileView);
  TDelDX11RenderTarget* GetRenderTarget() const { return fCurrentRenderTarget; }
  Microsoft::WRL::ComPtr<ID3D11DepthStencilView> GetDepthStencilView() const { return fDepthStencilView; }
  // Back to the main back buffer and depth view, and ScreenWindow back to the first one assigned.
  bool RestoreRenderTarget(bool AndViewPort);

  // --- Pipeline state tables ---------------------------------------------------------------------
  // Every setter records the value and binds the matching state; an unchanged or unknown value
  // binds nothing. Before Initialize the setters only record.
  D3D11_FILL_MODE FillMode() const { return fFillMode; }
  void SetFillMode(D3D11_FILL_MODE Value);
  D3D11_CULL_MODE CullMode() const { return fCullMode; }
  void SetCullMode(D3D11_CULL_MODE Value);

  bool DepthStencilEnabled() const { return fDepthStencilEnabled; }
  void SetDepthStencilEnabled(bool Value);
  bool ZBufferEnabled() const { return fDepthStencilEnabled; }
  void SetZBufferEnabled(bool Value) { SetDepthStencilEnabled(Value); }
  bool ZWriteEnabled() const { return fDepthStencilWriteEnabled; }
  void SetZWriteEnabled(bool Value);
  // 1: depth test on; any other value turns it off.
  std::uint32_t RS_ZENABLE() const { return fDepthStencilEnabled ? 1 : 0; }
  void SetRS_ZENABLE(std::uint32_t Value) { SetDepthStencilEnabled(Value == 1); }

  // Render target Index 0..7 of the blend description (reads outside give False / 1).
  BOOL BlendEnabled(int Index) const;
  void SetBlendEnabled(int Index, BOOL Value);
  D3D11_BLEND SrcBlend(int Index) const;
  void SetSrcBlend(int Index, D3D11_BLEND Value);
  D3D11_BLEND DestBlend(int Index) const;
  void SetDestBlend(int Index, D3D11_BLEND Value);
  D3D11_BLEND_OP BlendOp(int Index) const;
  void SetBlendOp(int Index, D3D11_BLEND_OP Value);
  D3D11_BLEND SrcBlendAlpha(int Index) const;
  void SetSrcBlendAlpha(int Index, D3D11_BLEND Value);
  D3D11_BLEND DestBlendAlpha(int Index) const;
  void SetDestBlendAlpha(int Index, D3D11_BLEND Value);
  D3D11_BLEND_OP BlendOpAlpha(int Index) const;
  void SetBlendOpAlpha(int Index, D3D11_BLEND_OP Value);
  bool AlphaToCoverageEnable() const { return fBlendDesc.AlphaToCoverageEnable != 0; }
  void SetAlphaToCoverageEnable(bool Value);
  const D3D11_BLEND_DESC& BlendDesc() const { return fBlendDesc; }
  std::uint32_t RS_ALPHABLENDENABLE() const { return BlendEnabled(0) ? 1 : 0; }
  void SetRS_ALPHABLENDENABLE(std::uint32_t Value) { SetBlendEnabled(0, Value == 1 ? -1 : 0); }
  std::uint32_t RS_SRCBLEND() const { return SrcBlend(0); }
  void SetRS_SRCBLEND(std::uint32_t Value) { SetSrcBlend(0, D3D11_BLEND(Value)); }
  std::uint32_t RS_DESTBLEND() const { return DestBlend(0); }
  void SetRS_DESTBLEND(std::uint32_t Value) { SetDestBlend(0, D3D11_BLEND(Value)); }
  // 1 while target 0's alpha factors differ from its colour factors; writing 0 makes them equal.
  std::uint32_t RS_SEPARATEALPHABLENDENABLE() const;
  void SetRS_SEPARATEALPHABLENDENABLE(std::uint32_t Value);

  // Sampler of pixel-shader slot Index 0..15: one filter type (point or linear) for minification,
  // magnification and mips, one address mode for U, V and W.
  D3D11_FILTER_TYPE GetTextureFilterType(int Index) const;
  void SetTextureFilterType(int Index, D3D11_FILTER_TYPE Value);
  D3D11_TEXTURE_ADDRESS_MODE GetTextureAddrMode(int Index) const;
  void SetTextureAddrMode(int Index, D3D11_TEXTURE_ADDRESS_MODE Value);
  // Render-state style names of the two, for drawing code that saves, changes and restores a slot's
  // sampler around a draw: the three filter names all reach the slot's one filter type, the two
  // address names its one address mode.
  D3D11_FILTER_TYPE SAMP_MINFILTER(int Index) const { return GetTextureFilterType(Index); }
  void SetSAMP_MINFILTER(int Index, D3D11_FILTER_TYPE Value) { SetTextureFilterType(Index, Value); }
  D3D11_FILTER_TYPE SAMP_MAGFILTER(int Index) const { return GetTextureFilterType(Index); }
  void SetSAMP_MAGFILTER(int Index, D3D11_FILTER_TYPE Value) { SetTextureFilterType(Index, Value); }
  D3D11_FILTER_TYPE SAMP_MIPFILTER(int Index) const { return GetTextureFilterType(Index); }
  void SetSAMP_MIPFILTER(int Index, D3D11_FILTER_TYPE Value) { SetTextureFilterType(Index, Value); }
  D3D11_TEXTURE_ADDRESS_MODE SAMP_ADDRESSU(int Index) const { return GetTextureAddrMode(Index); }
  void SetSAMP_ADDRESSU(int Index, D3D11_TEXTURE_ADDRESS_MODE Value) { SetTextureAddrMode(Index, Value); }
  D3D11_TEXTURE_ADDRESS_MODE SAMP_ADDRESSV(int Index) const { return GetTextureAddrMode(Index); }
  void SetSAMP_ADDRESSV(int Index, D3D11_TEXTURE_ADDRESS_MODE Value) { SetTextureAddrMode(Index, Value); }

  // Binds Tex's picture to pixel-shader slot Index; nil stands for DefaultTexture, and an empty
  // texture shows DefaultTexture's picture. What the context actually has bound is compared, so a
  // texture that was reloaded since (a new view) is bound again. True when Tex's own picture was
  // bound now.
  bool SetTex(int Index, TDelDX11TextureCore* Tex);
  TDelDX11TextureCore* GetTex(int Index) const;

  // --- Matrices, shader selection, viewport and coordinates ---------------------------------------
  bool OrthoProj() const { return fOrthoProj; }
  void SetOrthoProj(bool Value);
  float DepthNear() const { return fDepthNear; }
  void SetDepthNear(float Value);
  float DepthFar() const { return fDepthFar; }
  void SetDepthFar(float Value);
  float ZNear() const { return fDepthNear; }
  void SetZNear(float Value) { SetDepthNear(Value); }
  float ZFar() const { return fDepthFar; }
  void SetZFar(float Value) { SetDepthFar(Value); }
  bool ProjectionInvertY() const { return fProjectionInvertY; }
  void SetProjectionInvertY(bool Value);
  float DisplayAspect() const { return fDisplayAspect; }
  float ViewAngle() const { return fViewAngle; }

  const TMatrix4X4& ProjMatrix() const { return fProjMatrix; }
  const TMatrix4X4& MatProj() const { return fProjMatrix; }
  const TMatrix4X4& MatWorld() const { return fWorldMatrix; }
  const TMatrix4X4& MatView() const { return fDefaultCamera.fViewMatrix; }
  void SetViewMatrix(const TMatrix4X4& Value) { fDefaultCamera.fViewMatrix = Value; }
  TDelDX11Camera& Camera() { return fDefaultCamera; }
  void SetLookPos(const TVector3& Pos, bool FixCamPos) { fDefaultCamera.SetLookPos(Pos, FixCamPos); }
  void SetCamPos(const TVector3& Pos, bool FixLook) { fDefaultCamera.SetCamPos(Pos, FixLook); }
  // Camera on the display's centre (orthographic) or the origin, Distance in front of it.
  void CameraToCenter(float Distance);

  // The view matrix of the constant buffers in use: the near-plane translation when orthographic,
  // the camera's otherwise; uploaded when _Update.
  void UpdateShaderConstantViewMatrix(bool _Update);
  void SetWorldMatrix(const TMatrix4X4& M);
  void SetWorldMatrix(const TMatrix4X4* pM);
  // Scale S, then rotate R, then move T.
  void SetWorldMatrix(const TVector3& T, const TVector3& R, const TVector3& S);
  void ResetWorldMatrix();

  // Selects the shader and its vertex- and pixel-stage constant buffers (nil: the defaults; a nil
  // PSShaderConst: none). A pixel-stage buffer of an earlier selection never stays bound. False
  // when a constant buffer could not be updated (the selection is made all the same).
  bool SetShader(TDelDX11Shader* Shader, TDelDX11ShaderConst* ShaderConst, TDelDX11ShaderConst* PSShaderConst);
  // The current selection, nil standing for the defaults, so SetShader(...) restores it.
  void GetShader(TDelDX11Shader*& Shader, TDelDX11ShaderConst*& ShaderConst, TDelDX11ShaderConst*& PSShaderConst) const;

  const D3D11_VIEWPORT& ViewPort() const { return fViewPort; }
  void UpdateViewPort();
  TRect GetRenderArea() const;
  // False for an empty rectangle (the viewport stays).
  bool SetRenderArea(const TRect& Value);
  void WriteRenderArea(const TRect& Value) { SetRenderArea(Value); }
  TSingleRect RenderAreaF() const { return TSingleRect::Create(GetRenderArea()); }
  TVector2 RenderAreaScale() const;
  TRect GetDisplayArea() const { return TRect{0, 0, fDisplayWidth, fDisplayHeight}; }
  TSingleRect GetDisplayAreaF() const { return TSingleRect::Create(0, 0, float(fDisplayWidth), float(fDisplayHeight)); }
  TPoint DisplaySize() const { return TPoint{fDisplayWidth, fDisplayHeight}; }
  TVector2 DisplaySizeF() const { return TVector2::Create(float(fDisplayWidth), float(fDisplayHeight)); }
  TVector2 DisplayCenter() const { return TVector2::Create(float(fDisplayWidth * 0.5), float(fDisplayHeight * 0.5)); }

  // Pixel position to world space on the near plane (DistZ 0) or DistZ along the line of sight.
  TVector3 Pos2DTo3D(const TPoint& Pos2D, float DistZ) const;
  TVector3 Pos2DTo3D(float PosX, float PosY, float DistZ) const;
  // World position to pixels (x, y) and depth (z); Pos3DTo2D rounds to the pixel.
  TVector3 Pos3DTo2Df(const TVector3& Pos3D) const;
  TPoint Pos3DTo2D(const TVector3& Pos3D) const;

  // --- Output windows ----------------------------------------------------------------------------
  TWinControl* ScreenWindow() const { return fScreenWindow; }
  void SetScreenWindow(TWinControl* Value);
  std::uint64_t ScreenHandle() const { return fScreenHandle; }
  // Output goes to this window: the main swap chain's, or an extra window made on first use.
  void SetScreenHandle(std::uint64_t Value);
  // The extra window output goes to now (made on first use), nil for the main one or when not ready.
  TDelDX11Window* CurrentWindow();
  int WindowCount() const { return static_cast<int>(fWindowList.size()); }

  // --- Drawing (defined in DelDX11_Draw.cpp) ----------------------------------------------------
  // Every draw uses the current shader, blend, depth and sampler states and leaves what it binds
  // (slot 0's texture, cull mode, topology, the world matrix when pTM is given) as it set it. A nil
  // Texture draws over DefaultTexture (4 x 4 opaque white), so the vertex colours show. Index
  // buffers are 16-bit: a draw of more than 65536 vertices is refused, never drawn with wrapped
  // indices. Failures are a False result and an OnLog line.

  // The 3D core: 80-byte vertices, Texture[i] bound to slot i (nil entries: DefaultTexture).
  bool Render3D(const TVertex_3D* pVertexList, int VertexListCount, const std::uint16_t* pIndexList,
                int IndexListCount, const std::vector<TDelDX11TextureCore*>& Texture, const TMatrix4X4* pTM);
  bool Render3D(const TVertex_3D* pVertexList, int VertexListCount, const std::uint16_t* pIndexList,
                int IndexListCount, TTopology Topology, const std::vector<TDelDX11TextureCore*>& Texture,
                const TMatrix4X4* pTM);
  // The 2D core: the vertices and indices are streamed into the engine's draw buffers and drawn once.
  bool Render2D(const TVertex_PosUVColor* pVertexList, int VertexListCount, const std::uint16_t* pIndexList,
                int IndexListCount, TTopology Topology, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM = nullptr,
                D3D11_CULL_MODE CullMode = D3D11_CULL_NONE);
  // The vertices in order (indices 0 .. count - 1).
  bool Render2D(const TVertex_PosUVColor* pVertexList, int VertexListCount, TTopology Topology,
                TDelDX11TextureCore* Texture, const TMatrix4X4* pTM = nullptr, D3D11_CULL_MODE CullMode = D3D11_CULL_NONE);
  bool Render2D(const std::vector<TVertex_PosUVColor>& VertexList, const std::vector<std::uint16_t>& IndexList,
                TTopology Topology, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM = nullptr,
                D3D11_CULL_MODE CullMode = D3D11_CULL_NONE);
  bool Render2D(const std::vector<TVertex_PosUVColor>& VertexList, TTopology Topology, TDelDX11TextureCore* Texture,
                const TMatrix4X4* pTM = nullptr, D3D11_CULL_MODE CullMode = D3D11_CULL_NONE);
  // Four vertices as a triangle strip.
  bool Render2D(const std::array<TVertex_PosUVColor, 4>& QuadVertices, TDelDX11TextureCore* Texture,
                const TMatrix4X4* pTM = nullptr, D3D11_CULL_MODE CullMode = D3D11_CULL_NONE);
  // The textured quad over an integer rectangle, moved by (PixelOffsetX, PixelOffsetY) so that its
  // edges pass through pixel centres; white, or Color, with UV or the full texture.
  bool Render2D(const TRect& Area, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM, bool Fill);
  bool Render2D(const TRect& Area, std::uint32_t Color, const TVector4& UV, TDelDX11TextureCore* Texture,
                const TMatrix4X4* pTM, bool Fill);
  bool Render2D(const TRect& Area, std::uint32_t Color, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM,
                bool Fill);
  // The textured quad: UV (x, y) at the left-top corner, (z, w) at the right-bottom one. Fill False
  // draws its outline as a closed line strip.
  bool Render2D(const TSingleRect& Area, std::uint32_t Color, const TVector4& UV, TDelDX11TextureCore* Texture,
                const TMatrix4X4* pTM, bool Fill);
  bool Render2D(const TSingleRect& Area, std::uint32_t Color, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM,
                bool Fill);
  // These three refuse a missing or empty texture. The first fills Area; the next two draw the
  // texture at its own size at Pos; the last covers the render area.
  bool Render2D(const TSingleRect& Area, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM, bool Fill);
  bool Render2D(const TPoint& Pos, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM);
  bool Render2D(const TVector2& Pos, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM);
  bool Render2D(TDelDX11TextureCore* Texture, const TMatrix4X4* pTM);

  // The texture over the whole display area (UseBigTri: a quad twice the size with UV doubled),
  // blending of target 0 set to AlphaBlend and the depth test off for the draw, both restored; the
  // world matrix is left at the identity. UseMagicNum moves the quad by the pixel offsets.
  bool FullRectRender(TDelDX11TextureCore* Texture, const TVector4& UV, bool AlphaBlend, bool UseMagicNum,
                      std::uint32_t Color, bool UseBigTri);
  bool FullRectRender(TDelDX11TextureCore* Texture, bool AlphaBlend, bool UseMagicNum, std::uint32_t Color,
                      bool UseBigTri);
  // The texture (nil: the colour alone) into Area, fitted by RatioFix (RatioScale > 0 widens the
  // texture's aspect), texture coordinates beyond 0..1 cut off by shrinking the rectangle; pUV nil
  // means the full texture; OnlyLine draws the outline. ResetWMat resets the world matrix first.
  bool RectRender(TDelDX11TextureCore* Texture, const TRect& Area, std::uint32_t ColorDW, bool OnlyLine,
                  const TVector4* pUV, TRatioFix RatioFix, float RatioScale, bool ResetWMat);
  // At Point, at the texture's own size; nothing without a texture.
  bool RectRender(TDelDX11TextureCore* Texture, const TPoint& Point, std::uint32_t ColorDW, bool OnlyLine,
                  const TVector4* pUV, TRatioFix RatioFix, float RatioScale, bool ResetWMat);
  // A rectangle in one colour: filled (AntiAliasThick > 0 adds an edge fading to transparent over
  // that many pixels outside it) or outlined. The integer forms take the edges as they are.
  bool RenderRectangle(float Left, float Top, float Right, float Bottom, std::uint32_t Color, bool Fill,
                       const TMatrix4X4* pTM = nullptr, float AntiAliasThick = 0);
  bool RenderRectangle(const TSingleRect& Area, std::uint32_t Color, bool Fill, const TMatrix4X4* pTM = nullptr,
                       float AntiAliasThick = 0);
  bool RenderRectangle(const TRect& Area, std::uint32_t Color, bool Fill, const TMatrix4X4* pTM = nullptr,
                       float AntiAliasThick = 0);
  bool RenderRectangle(const TVector3& Center, float Width, float Height, std::uint32_t Color, bool Fill,
                       const TMatrix4X4* pTM = nullptr, float AntiAliasThick = 0);
  bool RenderRectangle(const TVector2& Center, int Width, int Height, std::uint32_t Color, bool Fill,
                       const TMatrix4X4* pTM = nullptr, float AntiAliasThick = 0);
  bool RenderRectangle(const TPoint& Center, int Width, int Height, std::uint32_t Color, bool Fill,
                       const TMatrix4X4* pTM = nullptr, float AntiAliasThick = 0);
  // A frame Thick wide inside Area, depth test off for the draw.
  bool RenderLineRect(const TSingleRect& Area, std::uint32_t Color, float Thick, const TMatrix4X4* pTM = nullptr);
  bool RenderLineRect(const TRect& Area, std::uint32_t Color, float Thick, const TMatrix4X4* pTM = nullptr);
  // The texture in a rectangle with round corners fading into the edge colour over their last 1.5
  // pixels, and with OutlineSize > 0 a ring of OutlineColor around it. World matrix: PTM or the
  // identity. False for CornerDivision below 1 or above what 16-bit indices allow.
  bool RoundRectRender(TDelDX11TextureCore* Texture, const TSingleRect& Area, std::uint32_t Color, const TVector4& UV,
                       TRatioFix RatioFix, float CornerR, int CornerDivision, float OutlineSize,
                       std::uint32_t OutlineColor, float RatioScale, const TMatrix4X4* PTM);
  // Nine-slice frame: the texture's borders SrcMargin (texels) drawn Scale times as wide inside
  // Area, the middle only with CenterRender; nil or empty Texture: DefaultTexture. World matrix reset.
  bool PhotoFrameRender(TDelDX11TextureCore* Texture, const TSingleRect& Area, const TVector4& SrcMargin,
                        const TVector2& Scale, std::uint32_t Color, bool CenterRender);

  // The deinterlacing pass: Src drawn through the deinterlace shader into Dst (made, or remade at
  // Src's size, as needed; the caller keeps it between frames), which takes Src's FrameNumber and
  // Field. Every state the pass changes is put back as it was. False for a missing or empty Src, a
  // shader that does not compile, or a target that cannot be made or bound.
  bool GetDeinterlacedTexture(TDelDX11TextureCore* Src, std::unique_ptr<TDelDX11RenderTarget>& Dst);
  // Replaces the program's "DeinterlaceShader" by an HLSL file; false when it does not exist.
  bool LoadDeinterlaceShader(const std::u16string& FileName);

  // What the engine draws into now (extra window, render target or back buffer), read back.
  bool Capture(TBitmap* Bitmap, bool VFlip);
  bool Capture(TBitmap* Bitmap, const TRect& Area, bool VFlip);
  bool Capture(TVelImage* VelImage, bool VFlip);
  bool Capture(TVelImage* VelImage, const TRect& Area, bool VFlip);
  // A 2 x CellSize square opaque checkerboard: top-left and bottom-right cells CellColor1, the other
  // two CellColor0 (platform colours). Target is made when nil, reloaded otherwise.
  bool GetGridTexture(std::unique_ptr<TDelDX11Texture>& Target, int CellSize, TColor CellColor0, TColor CellColor1);
  // Source repeated RepeatX x RepeatY times (0 or less: at its own size) over the display, or over
  // *pTargetArea (rounded to whole pixels), with wrapping addresses and blending on for the draw.
  bool GridRender(TDelDX11TextureCore* Source, float RepeatX, float RepeatY, const TSingleRect* pTargetArea);

  // --- Lines, points and circles (DelDX11_Lines.cpp) --------------------------------------------
  // Untextured (DefaultTexture, except the texture given to RenderPoints), no culling, the world
  // matrix as it is. The TPoint line forms move each point by (PixelOffsetX, PixelOffsetY) onto the
  // pixel centres; the TPoint point and circle forms take the numbers as they are. Empty lists,
  // radii of 0 or less, non-finite centres or radii and fewer than three divisions give False
  // before anything is drawn.

  // One segment, its colour shading from Color0 at Pos0 to Color1 at Pos1.
  bool RenderLine(const TVector3& Pos0, const TVector3& Pos1, std::uint32_t Color0, std::uint32_t Color1);
  bool RenderLine(const TVector3& Pos0, const TVector3& Pos1, std::uint32_t Color);
  bool RenderLine(const TVector2& Pos0, const TVector2& Pos1, std::uint32_t Color0, std::uint32_t Color1);
  bool RenderLine(const TVector2& Pos0, const TVector2& Pos1, std::uint32_t Color);
  bool RenderLine(const TPoint& Pos0, const TPoint& Pos1, std::uint32_t Color0, std::uint32_t Color1);
  bool RenderLine(const TPoint& Pos0, const TPoint& Pos1, std::uint32_t Color);
  void LineRender(const TVector2& L1, const TVector2& L2, std::uint32_t Color1, std::uint32_t Color2);
  void LineRender(const TPoint& L1, const TPoint& L2, std::uint32_t Color1, std::uint32_t Color2);
  // A polyline through the entries (IsStrip) or separate segments 0-1, 2-3, ... (an odd last entry
  // draws nothing).
  bool RenderLines(std::span<const TVertex_PosColor> PosList, bool IsStrip);
  bool RenderLines(std::span<const TVector3> PosList, std::uint32_t Color, bool IsStrip);
  bool RenderLines(std::span<const TVector2> PosList, std::uint32_t Color, bool IsStrip);
  bool RenderLines(std::span<const TPoint> PosList, std::uint32_t Color, bool IsStrip);
  // One pixel per entry, Texture (nil: DefaultTexture) sampled at the entry's UV ((0, 0) without).
  bool RenderPoints(std::span<const TVertex_PosUVColor> PosList, TDelDX11TextureCore* Texture);
  bool RenderPoints(std::span<const TVertex_PosColor> PosList, TDelDX11TextureCore* Texture);
  bool RenderPoints(std::span<const TVector3> PosList, std::uint32_t Color, TDelDX11TextureCore* Texture);
  bool RenderPoints(std::span<const TVector2> PosList, std::uint32_t Color, TDelDX11TextureCore* Texture);
  bool RenderPoints(std::span<const TPoint> PosList, std::uint32_t Color, TDelDX11TextureCore* Texture);
  // An ellipse of Division points: LineThick <= 0 a filled polygon (Fill) or its outline in Color;
  // LineThick > 0 a ring of LineColor LineThick wide outside the radii whose inner and outer
  // quarters fade (from Color with Fill, else from transparent), the inside filled with Color only
  // with Fill. A division count beyond what 16-bit indices address is refused with a log line.
  bool RenderCircle(const TVector3& Center, float RadiusX, float RadiusY, std::uint32_t Color, bool Fill, int Division,
                    float LineThick, std::uint32_t LineColor);
  bool RenderCircle(const TVector3& Center, float Radius, std::uint32_t Color, bool Fill, int Division,
                    float LineThick, std::uint32_t LineColor);
  bool RenderCircle(const TVector2& Center, float RadiusX, float RadiusY, std::uint32_t Color, bool Fill, int Division,
                    float LineThick, std::uint32_t LineColor);
  bool RenderCircle(const TVector2& Center, float Radius, std::uint32_t Color, bool Fill, int Division,
                    float LineThick, std::uint32_t LineColor);
  bool RenderCircle(const TPoint& Center, int RadiusX, int RadiusY, std::uint32_t Color, bool Fill, int Division,
                    float LineThick, std::uint32_t LineColor);
  bool RenderCircle(const TPoint& Center, int Radius, std::uint32_t Color, bool Fill, int Division, float LineThick,
                    std::uint32_t LineColor);
  // The filled 64-gon inscribed in Area, world matrix reset first.
  void CircleRender(const TSingleRect& Area, std::uint32_t ColorDW);

  // --- Wire solids and axis guides (DelDX11_Guides.cpp) -----------------------------------------
  // The box from Min to Max: its twelve triangles (Fill) or edges, with the current shader and
  // world matrix.
  bool RenderBox(const TVector3& Min, const TVector3& Max, std::uint32_t Color, bool Fill);
  // A wire patch of a sphere placed by RenderMatrix (or by scale S, rotation R, then move T):
  // AngleX the half-span in latitude from the equator (pi/2 for a whole sphere), AngleY in
  // longitude (pi for a whole turn).
  void RenderSphere(const TVector3& R, const TVector3& T, const TVector3& S, float Radius, float AngleX, float AngleY,
                    std::uint32_t DiffColor);
  void RenderSphere(const TMatrix4X4& RenderMatrix, float Radius, float AngleX, float AngleY, std::uint32_t DiffColor);
  // A wire cone, apex at the local origin, opening along +y to a base of Radius at Height.
  void RenderCone(const TVector3& R, const TVector3& T, const TVector3& S, float Height, float Radius,
                  std::uint32_t DiffColor);
  void RenderCone(const TMatrix4X4& RenderMatrix, float Height, float Radius, std::uint32_t DiffColor);
  // Three circles of radius R about Pos, one about each axis, alpha-blended; world matrix reset.
  void RenderAxisCircle(const TVector3& Pos, float R, std::uint32_t Color);
  // The ground grid on y = 0 around where the camera looks, its spacing following the camera's
  // distance; colours of 0 take white axes, dark grey lines and mid grey tenth lines. World
  // matrix: the rotation *PRotate, or the identity.
  // These four leave the default shader selected and restore the blend factors.
  void RenderAxisPlane(std::uint32_t ColorAxis, std::uint32_t ColorGrid, std::uint32_t ColorGrid10,
                       const TVector3* PRotate);

  // --- Area guide (DelDX11_Guides.cpp) ----------------------------------------------------------
  // The handles of an editable rectangle: its frame LineThick wide drawn through TM (which maps the
  // rectangle to the screen, depth test off for it), round sizing handles at its centre, corners and
  // edge middles (AllowSizing) and two rotation handles on stalks HandleLength beyond the top and
  // right edges (AllowRotation), all drawn in screen space with radii CircleR and CircleR x RatioY,
  // Selected in SelectionColor, the others in FillColor, ringed in LineColor. Remembers where each
  // handle landed; a handle that was not drawn or whose point is not finite lies nowhere. The world
  // matrix is left at the identity. False only when the engine is not ready.
  bool AreaGuideRender(const TMatrix4X4& TM, const TSingleRect& Area, float LineThick, float CircleR,
                       float HandleLength, TAreaGuideType Selected, std::uint32_t LineColor, std::uint32_t FillColor,
                       std::uint32_t SelectionColor, bool AllowRotation, bool AllowSizing, float RatioY);
  // The first handle of the last drawn guide (in enumeration order) within R of Position; agNone
  // when none is. Before any guide was drawn every handle lies at (0, 0).
  TAreaGuideType GetAreaGuideSelected(const TVector2& Position, float R) const;

 private:
  bool InitializeDevice(std::uint64_t Handle, int Width, int Height, int Buffers, float ZNear, float ZFar,
                        bool FullMode, bool VSyncOn);
  bool CreateDepthBuffer(int Width, int Height);
  bool InitRenderTargetView();
  bool InitDepthStencilView();
  bool CreateStateTables();
  bool UpdateBlendState();
  void BindSampler(int Index);
  void BindDepthState(ID3D11DepthStencilState* State);
  void UpdateProjection();
  void AppActivate(TObject* Sender, bool& Done);
  void RemoveIdleHandler();
  void ScreenWindowFreed(TWinControl* Control);
  bool Fail(const char* Text);
  void Log(const std::string& Text);
  template <class T>
  bool SetBlendField(int Index, T D3D11_RENDER_TARGET_BLEND_DESC::*Field, T Value);

  TWinControl* fOwner;
  unsigned int fPrevExceptionMask = 0;
  bool fExceptionMaskChanged = false;
  bool fDXReady = false;
  TVelFPS fFPS{true};
  int fFrameRateLimit = 0;
  TVelFairLock fLock;  // fair: a late drawing loop must not starve the window thread or the receivers
  bool fAutoInit = false;
  bool fIdleHandlerInstalled = false;
  TApplication::TIdleEvent fAppActivate_Backup;
  TWinControl* fScreenWindow = nullptr;
  TWinControl* fScreenWindowOrg = nullptr;

  Microsoft::WRL::ComPtr<ID3D11Device> fDevice;
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> fDeviceContext;
  Microsoft::WRL::ComPtr<IDXGIFactory> fFactory;
  Microsoft::WRL::ComPtr<IDXGIAdapter> fAdapter;
  DXGI_ADAPTER_DESC fAdapterDesc{};
  Microsoft::WRL::ComPtr<ID3D11RenderTargetView> fRenderTargetView;
  D3D11_TEXTURE2D_DESC fDepthDesc{};
  Microsoft::WRL::ComPtr<ID3D11DepthStencilView> fDepthStencilView;
  D3D11_DEPTH_STENCIL_VIEW_DESC fDepthViewDesc{};
  Microsoft::WRL::ComPtr<ID3D11Texture2D> fBackBuffer;
  D3D11_VIEWPORT fViewPort{};
  Microsoft::WRL::ComPtr<IDXGISwapChain> fSwapChain;
  Microsoft::WRL::ComPtr<ID3D11Query> fFrameDrawn;  // ends after each present
  D3D_FEATURE_LEVEL fFeatureLevel{};
  Microsoft::WRL::ComPtr<ID3D11Texture2D> fDepthBuffer;
  std::array<Microsoft::WRL::ComPtr<ID3D11DepthStencilState>, 2> fDepthStencilState;  // [depth test on]
  Microsoft::WRL::ComPtr<ID3D11DepthStencilState> fDepthStencilReadOnlyState;
  DXGI_SWAP_CHAIN_DESC fSwapChainDesc{};
  D3D11_DEPTH_STENCIL_DESC fDepthStencilDesc{};
  std::uint64_t fScreenHandle = 0;
  int fDisplayWidth = 1920;
  int fDisplayHeight = 1080;
  int fBufferCount = 1;
  float fDepthNear = 1.0f;
  float fDepthFar = 1000.0f;
  bool fVSync = false;
  bool fFullMode = false;
  bool fOrthoProj = false;
  bool fDepthStencilEnabled = false;
  bool fDepthStencilWriteEnabled = false;
  float fDisplayAspect = 0;
  float fViewAngle = 0;
  TDelDX11Camera fDefaultCamera{};
  DXGI_FORMAT fRenderTargetFormat = DXGI_FORMAT_B8G8R8A8_UNORM;
  DXGI_FORMAT fDepthStencilFormat = DXGI_FORMAT_D24_UNORM_S8_UINT;
  TColorRGBA fClearColor = TColorRGBA::Create(0, 0, 0, 0);
  TVector4 fEnvLightColor{};
  std::unique_ptr<TDelDX11Shader> fDefaultShader;
  std::unique_ptr<TDelDX11ShaderConst> fDefaultShaderConst;
  // [fill WIREFRAME, SOLID][cull NONE, FRONT, BACK]
  Microsoft::WRL::ComPtr<ID3D11RasterizerState> fDefaultRasterState[2][3];
  // [filter POINT, LINEAR][address WRAP .. MIRROR_ONCE]
  Microsoft::WRL::ComPtr<ID3D11SamplerState> fDefaultSamplerState[2][5];
  std::unique_ptr<TDelDX11Texture> fDefaultTexture;
  std::unique_ptr<TDelDX11Texture> fBlackTexture;
  TDelDX11Shader* fCurrentShader = nullptr;
  TDelDX11ShaderConst* fCurrentShaderConst = nullptr;
  TDelDX11ShaderConst* fCurrentPSShaderConst = nullptr;
  std::array<TDelDX11TextureCore*, 16> fCurrentTexture{};
  TDelDX11RenderTarget* fCurrentRenderTarget = nullptr;
  D3D11_FILL_MODE fFillMode{};
  D3D11_CULL_MODE fCullMode{};
  std::array<D3D11_FILTER_TYPE, 16> fTextureFilterType{};
  std::array<D3D11_TEXTURE_ADDRESS_MODE, 16> fTextureAddrMode{};
  D3D11_BLEND_DESC fBlendDesc{};
  bool fProjectionInvertY = false;
  bool fSelectHighPerformanceAdapter = false;
  bool fIsNvidia = false;
  TMatrix4X4 fProjMatrix = TMatrix4X4::Create(true);
  TMatrix4X4 fWorldMatrix = TMatrix4X4::Create(true);
  std::vector<std::unique_ptr<TDelDX11Window>> fWindowList;
  float fDeinterlaceSimValMinFactor = 0;
  float fDeinterlaceSimValMaxFactor = 0.1f;
  bool fMultiSampleAntiAliasing = false;

  // Drawing (DelDX11_Draw.cpp).
  bool DrawBuffers(const void* pVertices, int VertexCount, UINT Stride, const std::uint16_t* pIndices, int IndexCount,
                   TTopology Topology, const std::function<void()>& Bind);
  bool DrawMesh(const TMesh2D& Mesh, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM);
  bool CompileDeinterlaceShader(const std::string& Source);
  template <class TTarget>
  bool CaptureOutput(TTarget* Target, const TRect* Area, bool VFlip);
  void FinalizeDraw();

  std::unique_ptr<TDelDX11Shader> fDeinterlaceShader;
  std::unique_ptr<TDelDX11Shader> fDeinterlaceShader_NoField;
  std::unique_ptr<TDelDX11ShaderConst> fDeinterlaceShaderConst;
  // Every draw streams its vertices and indices through these two buffers.
  TDelDX11DynamicBuffer fDrawVertices{D3D11_BIND_VERTEX_BUFFER, 64 * 1024};
  TDelDX11DynamicBuffer fDrawIndices{D3D11_BIND_INDEX_BUFFER, 16 * 1024};

  // Lines and guides (DelDX11_Lines.cpp, DelDX11_Guides.cpp).
  bool DrawShape(const TMesh2D& Mesh, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM);
  // Every handle at (0, 0) until the first guide is drawn.
  TAreaGuidePositions fAreaGuideRenderPos{};
};

// The engine's lock for a scope (nothing for a nil engine). Whatever takes a source's lock as well
// takes the engine's first.
class TDelDX11LockGuard {
 public:
  explicit TDelDX11LockGuard(TDelDX11* Engine) : fEngine(Engine) {
    if (fEngine)
      fEngine->Lock();
  }
  explicit TDelDX11LockGuard(TDelDX11& Engine) : TDelDX11LockGuard(&Engine) {}
  ~TDelDX11LockGuard() {
    if (fEngine)
      fEngine->UnLock();
  }
  TDelDX11LockGuard(const TDelDX11LockGuard&) = delete;
  TDelDX11LockGuard& operator=(const TDelDX11LockGuard&) = delete;

 private:
  TDelDX11* fEngine;
};
