/*
 * Compiles HLSL text into per-stage bytecode, turns that bytecode into Direct3D 11 stage objects
 * and an input layout, and keeps the bytecode so a set can be written to and read back from a
 * stream. Compile fills fShaderBinData through D3D10CompileShader and parses the vertex input
 * elements. LoadFromStream fills the same two members from ReadShaderStream. Both then build
 * fShaderSet through CreateStageObjects. TDelDX11ShaderConst keeps a CPU copy of its constant
 * block whose setters only flag changes, and Update copies that block to the GPU buffer and binds
 * it.
 */
#include "DelDX11_Shader.h"

#include "Classes.h"
#include "DelDX11_Resource.h"
#include "Fnc.h"

#include <d3d10shader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// "_4_0" for 4.0, "_4_1" for 4.1, "_5_0" for 5.0.
std::string ProfileSuffix(float Version) {
  // Splits Version into a whole part and tenths. For 4.1f the tenths come out as about 0.9999990,
  // which truncation would make 0, so the value is rounded to 1, giving "_4_1".
  const double whole = std::trunc(double(Version));
  const long minor = std::lround(std::nearbyint((double(Version) - whole) * 10));
  char text[32];
  std::snprintf(text, sizeof(text), "_%ld_%ld", static_cast<long>(whole), minor);
  return text;
}

// The semantic name pointers are stored, not copied, so whatever ShaderSemantic returns must stay
// valid until CreateInputLayout has run; the other fields pass through with casts to the Direct3D
// enum types.
std::vector<D3D11_INPUT_ELEMENT_DESC> ToD3DElements(const std::vector<TShaderInputElement>& Elements) {
  std::vector<D3D11_INPUT_ELEMENT_DESC> result;
  result.reserve(Elements.size());
  for (const TShaderInputElement& e : Elements)
    result.push_back(D3D11_INPUT_ELEMENT_DESC{ShaderSemantic(e.SemanticCode).Name, e.SemanticIndex,
                                              static_cast<DXGI_FORMAT>(e.Format), e.InputSlot, e.AlignedByteOffset,
                                              static_cast<D3D11_INPUT_CLASSIFICATION>(e.InputSlotClass),
                                              e.InstanceDataStepRate});
  return result;
}

}  // namespace

// ------------------------------------------------------------------------------ TDelDX11ShaderSet

void TDelDX11ShaderSet::Clear() { *this = TDelDX11ShaderSet{}; }

bool TDelDX11ShaderSet::IsEmpty() const { return !InputLayout && !VS && !HS && !DS && !GS && !PS; }

bool TDelDX11ShaderSet::SetShader(ID3D11DeviceContext* DeviceContext) const {
  if (!DeviceContext)
    return false;
  if (InputLayout)
    DeviceContext->IASetInputLayout(InputLayout.Get());
  DeviceContext->VSSetShader(VS.Get(), nullptr, 0);
  DeviceContext->HSSetShader(HS.Get(), nullptr, 0);
  DeviceContext->DSSetShader(DS.Get(), nullptr, 0);
  DeviceContext->GSSetShader(GS.Get(), nullptr, 0);
  DeviceContext->PSSetShader(PS.Get(), nullptr, 0);
  return true;
}

// -------------------------------------------------------------------------------- TDelDX11Shader

TDelDX11Shader::TDelDX11Shader(ID3D11DeviceContext* DeviceContext) : fDeviceContext(DeviceContext) {
  if (fDeviceContext)
    fDeviceContext->GetDevice(&fDevice);
}

void TDelDX11Shader::Clear() {
  fErrorCode.clear();
  fShaderSet.Clear();
  fInputElementList.clear();
  for (auto& code : fShaderBinData)
    code.clear();
  fReady = false;
}

// The device check comes before Clear, so a shader without a device keeps its previous contents;
// any later failure leaves it cleared or partly filled, with fReady false.
bool TDelDX11Shader::Compile(const std::string& SourceCode, float Version) {
  if (!fDevice)
    return false;
  Clear();
  if (SourceCode.empty())
    return false;
  const std::vector<std::string> codeLines = ShaderCodeLines(SourceCode);
  if (codeLines.empty())
    return false;
  // Stored before compiling because the compiler reads from fSourceCode; it and fVersion stay set
  // even when compilation fails.
  fSourceCode = SourceCode;
  fVersion = Version;

  const std::string suffix = ProfileSuffix(Version);
  bool anyCompiled = false;
  // Stages run from pixel down to vertex, and each failure overwrites fErrorCode, so the text left
  // over belongs to the lowest failing stage. A stage whose entry point the text lacks also fails
  // this way. The part name serves as both entry point and profile prefix.
  for (int part = spPS; part >= spVS; --part) {
    const char* name = ShaderPartName(static_cast<TShaderParts>(part));
    const std::string profile = name + suffix;
    TComPtr<ID3D10Blob> code, errors;
    const HRESULT hr = D3D10CompileShader(fSourceCode.data(), fSourceCode.size(), name, nullptr, nullptr, name,
                                          profile.c_str(), 0, &code, &errors);
    auto& bin = fShaderBinData[part];
    if (SUCCEEDED(hr) && code) {
      const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
      bin.assign(bytes, bytes + code->GetBufferSize());
      anyCompiled = true;
      continue;
    }
    // A failed stage keeps empty bytecode; that is how BinaryExists and CreateStageObjects later
    // treat the stage as absent.
    bin.clear();
    if (errors && errors->GetBufferSize() > 0) {
      // The compiler's text is not always NUL-terminated.
      fErrorCode.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
      fErrorCode.erase(std::find(fErrorCode.begin(), fErrorCode.end(), '\0'), fErrorCode.end());
    }
    if (fErrorCode.empty())
      fErrorCode = "Unknown error";
  }
  if (!anyCompiled)
    return false;
  // The input layout is needed only with a vertex stage; an empty element list there fails the
  // whole compile, leaving the bytecode in place but no objects.
  if (BinaryExists(spVS)) {
    fInputElementList = ParseShaderInputLayout(codeLines);
    if (fInputElementList.empty())
      return false;
  }
  if (!CreateStageObjects())
    return false;
  fReady = true;
  return true;
}

bool TDelDX11Shader::CompileFromResource(const std::u16string& ResourceName, float Version) {
  std::string text;
  if (!ReadProgramResource(ResourceName, text))
    return false;
  return Compile(text, Version);
}

// The resource is read once, on the first call, and cached in a function-local static. If the
// resource is missing, the cached text is empty and every call returns false.
bool TDelDX11Shader::CompileDefault2D(float Version) {
  static const std::string text = [] {
    std::string t;
    ReadProgramResource(u"DefaultShader2D", t);
    return t;
  }();
  return Compile(text, Version);
}

bool TDelDX11Shader::CompileFromFile(const std::u16string& FileName, float Version) {
  std::string text;
  return ReadTextFile(FileName, text) && Compile(text, Version);
}

bool TDelDX11Shader::LoadFromFile(const std::u16string& FileName) {
  if (!FileExists(FileName))
    return false;
  const auto file = TFileStream::Open(FileName, TFileMode::fmOpenRead);
  return file && LoadFromStream(file.get());
}

// Readiness is checked before MakeBackupFile, so a shader that is not ready never disturbs an
// existing file.
bool TDelDX11Shader::SaveToFile(const std::u16string& FileName) const {
  if (!fReady)
    return false;
  MakeBackupFile(FileName);
  const auto file = TFileStream::Open(FileName, TFileMode::fmCreate);
  return file && SaveToStream(file.get());
}

// Builds the stages in order from fShaderBinData, resetting each first so that empty bytecode
// leaves the stage null. The first failure records its text and returns, leaving later stages as
// they were.
bool TDelDX11Shader::CreateStageObjects() {
  const auto fail = [this](const char* Text) {
    fErrorCode = Text;
    return false;
  };
  for (int part = spVS; part <= spPS; ++part) {
    const auto& bin = fShaderBinData[part];
    const void* code = bin.data();
    const SIZE_T size = bin.size();
    switch (part) {
      case spVS: {
        fShaderSet.InputLayout.Reset();
        fShaderSet.VS.Reset();
        if (bin.empty())
          break;
        const auto elements = ToD3DElements(fInputElementList);
        // Direct3D checks the elements against the vertex bytecode's input signature, so parsed
        // elements that do not match the shader fail here.
        if (FAILED(fDevice->CreateInputLayout(elements.data(), static_cast<UINT>(elements.size()), code, size,
                                              &fShaderSet.InputLayout)))
          return fail("CreateInputLayout() failed");
        if (FAILED(fDevice->CreateVertexShader(code, size, nullptr, &fShaderSet.VS)))
          return fail("CreateVertexShader failed");
        break;
      }
      case spHS:
        fShaderSet.HS.Reset();
        if (!bin.empty() && FAILED(fDevice->CreateHullShader(code, size, nullptr, &fShaderSet.HS)))
          return fail("CreateHullShader failed");
        break;
      case spDS:
        fShaderSet.DS.Reset();
        if (!bin.empty() && FAILED(fDevice->CreateDomainShader(code, size, nullptr, &fShaderSet.DS)))
          return fail("CreateDomainShader failed");
        break;
      case spGS:
        fShaderSet.GS.Reset();
        if (!bin.empty() && FAILED(fDevice->CreateGeometryShader(code, size, nullptr, &fShaderSet.GS)))
          return fail("CreateGeometryShader failed");
        break;
      case spPS:
        fShaderSet.PS.Reset();
        if (!bin.empty() && FAILED(fDevice->CreatePixelShader(code, size, nullptr, &fShaderSet.PS)))
          return fail("CreatePixelShader failed");
        break;
    }
  }
  return true;
}

// A stream with no more than the header size left is refused before Clear, so the current contents
// survive that case.
bool TDelDX11Shader::LoadFromStream(TStream* S) {
  if (!S || S->Remaining() <= static_cast<std::int64_t>(kShaderStreamHeaderSize))
    return false;
  Clear();
  TShaderBinaryImage image;
  if (!fDevice || !ReadShaderStream(*S, image)) {
    Clear();
    return false;
  }
  fShaderBinData = std::move(image.Code);
  fInputElementList = std::move(image.Elements);
  if (!CreateStageObjects()) {
    Clear();
    return false;
  }
  fReady = true;
  // A load marks the shader modified; Compile does not.
  fModified = true;
  return true;
}

bool TDelDX11Shader::SaveToStream(TStream* S) const {
  if (!fReady || !S)
    return false;
  TShaderBinaryImage image;
  image.Code = fShaderBinData;
  image.Elements = fInputElementList;
  return WriteShaderStream(*S, image);
}

bool TDelDX11Shader::IsSameBinary(const TDelDX11Shader* Src, TShaderParts Part) const {
  if (!fReady || !Src || !Src->BinaryExists(Part))
    return false;
  const auto& bin = Src->Binary(Part);
  return IsSameBinary(bin.data(), bin.size(), Part);
}

bool TDelDX11Shader::IsSameBinary(const void* PSrc, std::uint64_t SrcSize, TShaderParts Part) const {
  if (!fReady || !BinaryExists(Part) || !PSrc)
    return false;
  const auto& bin = fShaderBinData[Part];
  // Sizes are compared first, so memcmp runs only when both buffers have the same length.
  return bin.size() == SrcSize && std::memcmp(bin.data(), PSrc, bin.size()) == 0;
}

// Copies one part's COM pointers, each copy adding a reference, and its bytecode. fReady is taken
// from Src, not combined with this shader's own state.
bool TDelDX11Shader::AssignFrom(const TDelDX11Shader* Src, TShaderParts Part) {
  if (!Src)
    return false;
  const TDelDX11ShaderSet& from = Src->ShaderSet();
  switch (Part) {
    case spVS:
      fShaderSet.InputLayout = from.InputLayout;
      fShaderSet.VS = from.VS;
      fInputElementList = Src->InputElements();
      break;
    case spHS: fShaderSet.HS = from.HS; break;
    case spDS: fShaderSet.DS = from.DS; break;
    case spGS: fShaderSet.GS = from.GS; break;
    case spPS: fShaderSet.PS = from.PS; break;
  }
  fShaderBinData[Part] = Src->Binary(Part);
  fReady = Src->Ready();
  fModified = true;
  return fShaderBinData[Part].size() == Src->Binary(Part).size();
}

// fReady becomes true when at least one of the six objects is present.
bool TDelDX11Shader::AssignFrom(const TDelDX11ShaderSet& Src) {
  Clear();
  fShaderSet = Src;
  fReady = !fShaderSet.IsEmpty();
  fModified = true;
  return fReady;
}

// --------------------------------------------------------------------------- TDelDX11ShaderConst

TDelDX11ShaderConst::TDelDX11ShaderConst(ID3D11DeviceContext* DeviceContext, std::uint8_t ParamsCount, bool ForVS,
                                         bool ForPS)
    : fDeviceContext(DeviceContext),
      fParamsCount(ParamsCount),
      fDataSize(64 + 16 * ParamsCount),
      fWorld(TMatrix4X4::Create(true)),
      fView(TMatrix4X4::Create(true)),
      fProj(TMatrix4X4::Create(true)),
      fForVS(ForVS),
      fForPS(ForPS) {
  // The block is 64 bytes of matrix plus 16 per parameter; ParamsCount 4 gives 128 bytes and a
  // 192-byte buffer. Both parts are multiples of 16, so the buffer size is too, as constant
  // buffers require.
  fPData.assign(static_cast<std::size_t>(fDataSize), 0);
  if (!fDeviceContext)
    return;
  fDeviceContext->GetDevice(&fDevice);
  // 64 bytes more than the block: the buffer's tail is never written.
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = static_cast<UINT>(fDataSize + 64);
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  if (fDevice && FAILED(fDevice->CreateBuffer(&desc, nullptr, &fBuffer)))
    fBuffer.Reset();
}

void TDelDX11ShaderConst::SetMatrix(TMatrix4X4& Field, const TMatrix4X4& Value) {
  if (Field == Value)
    return;
  Field = Value;
  fModified = true;
}

bool TDelDX11ShaderConst::GetParams(int Index, TVector4& Value) const {
  if (Index < 0 || Index >= fParamsCount)
    return false;
  std::memcpy(&Value, Param(Index), sizeof(Value));
  return true;
}

TVector4 TDelDX11ShaderConst::GetParams(int Index) const {
  TVector4 value = TVector4::Create(0, 0, 0, 0);
  GetParams(Index, value);
  return value;
}

bool TDelDX11ShaderConst::SetParams(int Index, const TVector4& Value) {
  TVector4 stored;
  if (!GetParams(Index, stored))
    return false;
  if (!(stored == Value)) {
    std::memcpy(Param(Index), &Value, sizeof(Value));
    fModified = true;
  }
  return true;
}

bool TDelDX11ShaderConst::SetParams(const void* pData, int Size) {
  // Size covers only the parameters: with 4 parameters fDataSize is 128, so Size must be 64.
  if (!pData || Size < 0 || Size + 64 != fDataSize)
    return false;
  std::memcpy(fPData.data() + 64, pData, static_cast<std::size_t>(Size));
  fModified = true;
  return true;
}

bool TDelDX11ShaderConst::SetPSExtParams(int Index, const TVector4& Value) {
  // The extended parameters live in the 64-byte header of a pixel-only buffer; a buffer that feeds
  // the vertex stage uses that space for the matrix.
  if (fForVS || !fForPS || Index < 0 || Index > 3)
    return false;
  if (!(fPSExtParams[Index] == Value)) {
    fPSExtParams[Index] = Value;
    fModified = true;
  }
  return true;
}

bool TDelDX11ShaderConst::Update() {
  // The header is rewritten on every call, whether or not anything changed. A buffer for neither
  // stage gets no header and is uploaded but never bound.
  if (fForVS) {
    const TMatrix4X4 wvp = fWorld * fView * fProj;
    std::memcpy(fPData.data(), &wvp, sizeof(wvp));
  } else if (fForPS) {
    std::memcpy(fPData.data(), fPSExtParams, sizeof(fPSExtParams));
  }
  if (!fBuffer || !fDeviceContext)
    return false;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // WRITE_DISCARD hands back fresh memory, so the whole block is copied each time, not only the
  // changed parts.
  if (FAILED(fDeviceContext->Map(fBuffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)) || !mapped.pData)
    return false;
  std::memcpy(mapped.pData, fPData.data(), fPData.size());
  fDeviceContext->Unmap(fBuffer.Get(), 0);
  ID3D11Buffer* buffers[] = {fBuffer.Get()};
  if (fForVS)
    fDeviceContext->VSSetConstantBuffers(0, 1, buffers);
  if (fForPS)
    fDeviceContext->PSSetConstantBuffers(fForVS ? 0 : 1, 1, buffers);
  fModified = false;
  return true;
}
