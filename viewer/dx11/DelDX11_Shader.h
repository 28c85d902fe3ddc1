#pragma once
// HLSL shader sets and their constant buffers on a Direct3D 11 device.
//
// TDelDX11Shader compiles one HLSL text into up to five stages (entry points "vs", "hs", "ds", "gs",
// "ps"), builds the vertex input layout from the text's "vs_input" structure, keeps each stage's
// bytecode so the set can be saved to and loaded from the "DelDXShd" stream, and can take single
// stages from another shader. TDelDX11ShaderConst is one dynamic constant buffer of a
// world-view-projection matrix and a chosen number of float4 parameters.
//
// Nothing here locks: binding and Update use the immediate context, so callers hold the engine's
// lock around them.

#include "DelDX11_ShaderBinary.h"
#include "VelMath.h"

#include <d3d11.h>
#include <wrl/client.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

template <class T>
using TComPtr = Microsoft::WRL::ComPtr<T>;

// The Direct3D objects of one shader set; any of them may be absent.
struct TDelDX11ShaderSet {
  TComPtr<ID3D11InputLayout> InputLayout;
  TComPtr<ID3D11VertexShader> VS;
  TComPtr<ID3D11HullShader> HS;
  TComPtr<ID3D11DomainShader> DS;
  TComPtr<ID3D11GeometryShader> GS;
  TComPtr<ID3D11PixelShader> PS;

  void Clear();
  bool IsEmpty() const;
  // Binds the input layout (only when present) and the five stages (an absent one unbinds its
  // stage). False for a missing context.
  bool SetShader(ID3D11DeviceContext* DeviceContext) const;
};

class TDelDX11Shader {
 public:
  explicit TDelDX11Shader(ID3D11DeviceContext* DeviceContext);
  TDelDX11Shader(const TDelDX11Shader&) = delete;
  TDelDX11Shader& operator=(const TDelDX11Shader&) = delete;

  // Empties the set, the bytecode and the error text; SourceCode and Version stay.
  void Clear();
  // Compiles every stage the text has with the profile of Version (4.0 gives "vs_4_0"...). True
  // when at least one stage compiled, the layout parsed (when there is a vertex stage) and every
  // object was created. ErrorCode keeps the text of the last stage that failed, also on success.
  bool Compile(const std::string& SourceCode, float Version);
  // The program's RCDATA resource of that name as HLSL text.
  bool CompileFromResource(const std::u16string& ResourceName, float Version);
  // The engine's default 2D shader, the program's resource "DefaultShader2D".
  bool CompileDefault2D(float Version);
  // A text file of HLSL; false when the file does not exist.
  bool CompileFromFile(const std::u16string& FileName, float Version);

  // The "DelDXShd" stream from the stream's position. A failed load leaves the shader empty.
  bool LoadFromStream(TStream* S);
  // False unless Ready. On a failed write the stream keeps what was written.
  bool SaveToStream(TStream* S) const;
  bool LoadFromFile(const std::u16string& FileName);
  // Moves an existing file of that name to its backup name first.
  bool SaveToFile(const std::u16string& FileName) const;

  bool BinaryExists(TShaderParts Part) const { return !fShaderBinData[Part].empty(); }
  const std::vector<std::uint8_t>& Binary(TShaderParts Part) const { return fShaderBinData[Part]; }
  bool IsSameBinary(const TDelDX11Shader* Src, TShaderParts Part) const;
  bool IsSameBinary(const void* PSrc, std::uint64_t SrcSize, TShaderParts Part) const;

  // One stage of Src (for spVS with its input layout and elements), objects shared.
  bool AssignFrom(const TDelDX11Shader* Src, TShaderParts Part);
  // The objects of a set, without bytecode (such a shader cannot be saved).
  bool AssignFrom(const TDelDX11ShaderSet& Src);

  bool Ready() const { return fReady; }
  const std::string& SourceCode() const { return fSourceCode; }
  float Version() const { return fVersion; }
  const std::string& ErrorCode() const { return fErrorCode; }
  const TDelDX11ShaderSet& ShaderSet() const { return fShaderSet; }
  const std::vector<TShaderInputElement>& InputElements() const { return fInputElementList; }
  bool Modified() const { return fModified; }
  void SetModified(bool Value) { fModified = Value; }
  ID3D11DeviceContext* DeviceContext() const { return fDeviceContext.Get(); }

 private:
  bool CreateStageObjects();

  bool fReady = false;
  TComPtr<ID3D11Device> fDevice;
  TComPtr<ID3D11DeviceContext> fDeviceContext;
  std::string fSourceCode;
  float fVersion = 0;
  std::string fErrorCode;
  TDelDX11ShaderSet fShaderSet;
  std::vector<TShaderInputElement> fInputElementList;
  std::array<std::vector<std::uint8_t>, kShaderPartCount> fShaderBinData;
  bool fModified = false;
};

// A dynamic constant buffer: 64 bytes of matrix (World x View x Proj when it feeds the vertex stage;
// for a pixel-only buffer the four extended pixel parameters) followed by ParamsCount float4
// parameters. Bound to slot 0 of the vertex stage, and of the pixel stage (slot 1 when it feeds the
// pixel stage only).
class TDelDX11ShaderConst {
 public:
  TDelDX11ShaderConst(ID3D11DeviceContext* DeviceContext, std::uint8_t ParamsCount, bool ForVS, bool ForPS);
  TDelDX11ShaderConst(const TDelDX11ShaderConst&) = delete;
  TDelDX11ShaderConst& operator=(const TDelDX11ShaderConst&) = delete;

  bool GetParams(int Index, TVector4& Value) const;
  TVector4 GetParams(int Index) const;
  // False outside 0..ParamsCount-1; Modified only when the value changes.
  bool SetParams(int Index, const TVector4& Value);
  // All parameters at once; Size must be exactly 16 x ParamsCount.
  bool SetParams(const void* pData, int Size);
  // Only for a pixel-only buffer, Index 0..3.
  bool SetPSExtParams(int Index, const TVector4& Value);
  // Uploads the block and binds the buffer. False (Modified kept) when the buffer is missing or
  // cannot be mapped.
  bool Update();

  const TMatrix4X4& World() const { return fWorld; }
  const TMatrix4X4& View() const { return fView; }
  const TMatrix4X4& Proj() const { return fProj; }
  void SetWorld(const TMatrix4X4& Value) { SetMatrix(fWorld, Value); }
  void SetView(const TMatrix4X4& Value) { SetMatrix(fView, Value); }
  void SetProj(const TMatrix4X4& Value) { SetMatrix(fProj, Value); }
  // Replaces the view matrix without marking the buffer modified (the engine's fixed 2D view).
  void SetViewInPlace(const TMatrix4X4& Value) { fView = Value; }
  bool Modified() const { return fModified; }
  bool ForVS() const { return fForVS; }
  bool ForPS() const { return fForPS; }
  int ParamsCount() const { return fParamsCount; }
  int DataSize() const { return fDataSize; }
  ID3D11Buffer* Buffer() const { return fBuffer.Get(); }

 private:
  void SetMatrix(TMatrix4X4& Field, const TMatrix4X4& Value);
  TVector4* Param(int Index) { return reinterpret_cast<TVector4*>(fPData.data() + 64) + Index; }
  const TVector4* Param(int Index) const { return reinterpret_cast<const TVector4*>(fPData.data() + 64) + Index; }

  TComPtr<ID3D11Device> fDevice;
  TComPtr<ID3D11DeviceContext> fDeviceContext;
  TComPtr<ID3D11Buffer> fBuffer;
  std::vector<std::uint8_t> fPData;
  int fParamsCount;
  int fDataSize;
  TMatrix4X4 fWorld, fView, fProj;
  bool fModified = false;
  bool fForVS, fForPS;
  TVector4 fPSExtParams[4] = {};
};
