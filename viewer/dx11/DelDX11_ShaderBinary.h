#pragma once
// The parts of a shader set that need no Direct3D: the stage table, the vertex-input semantics,
// reading the input layout out of HLSL source, and the "DelDXShd" binary stream.

#include "Classes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Shader stages in table order.
enum TShaderParts : int { spVS = 0, spHS, spDS, spGS, spPS };
constexpr int kShaderPartCount = 5;

// Entry-point name and profile prefix of each stage ("vs", "hs", "ds", "gs", "ps").
const char* ShaderPartName(TShaderParts Part);

// The fixed semantic table; the row number is the semantic code of the binary stream.
struct TShaderSemantic {
  const char* Name;
  std::uint32_t Format;  // DXGI_FORMAT value
};
constexpr int kShaderSemanticCount = 6;
const TShaderSemantic& ShaderSemantic(int Code);
// The code of a semantic name (exact, case-sensitive), -1 when it is not in the table.
int ShaderSemanticCode(std::string_view Name);

// One vertex-input element: the fields of D3D11_INPUT_ELEMENT_DESC with the name as its table code.
struct TShaderInputElement {
  std::int32_t SemanticCode;
  std::uint32_t SemanticIndex;
  std::uint32_t Format;
  std::uint32_t InputSlot;
  std::uint32_t AlignedByteOffset;
  std::uint32_t InputSlotClass;
  std::uint32_t InstanceDataStepRate;
  friend bool operator==(const TShaderInputElement&, const TShaderInputElement&) = default;
};
static_assert(sizeof(TShaderInputElement) == 28);

constexpr std::uint32_t kAppendAlignedElement = 0xFFFFFFFF;  // D3D11_APPEND_ALIGNED_ELEMENT

// Source text split at line breaks (CR LF, LF or CR), each line cut before its first "//".
std::vector<std::string> ShaderCodeLines(std::string_view Source);

// The vertex layout declared by the structure whose line contains "vs_input" (any letter case):
// every word of it that begins with a semantic name makes one element, in order, up to the line
// that holds the closing "}". Empty when there is no such structure or it never closes.
std::vector<TShaderInputElement> ParseShaderInputLayout(const std::vector<std::string>& CodeLines);

// Everything a shader set's binary stream holds: each stage's bytecode (empty = absent) and the
// vertex-input elements.
struct TShaderBinaryImage {
  std::array<std::vector<std::uint8_t>, kShaderPartCount> Code;
  std::vector<TShaderInputElement> Elements;
};

constexpr std::size_t kShaderStreamHeaderSize = 100;
constexpr std::size_t kShaderStreamElementSize = 28;
constexpr std::int32_t kShaderStreamVersion = 1;

// The stream: a 100-byte header (magic "DelDXShd", version, five bytecode sizes, element count,
// zeros), the bytecode of the present stages in table order, then 28 bytes per element. Nothing is
// allocated before the counts and sizes in the header were checked against the bytes left; a wrong
// magic, a version above 1, a negative size or count, a semantic code outside the table or a short
// read gives false.
bool ReadShaderStream(TStream& Source, TShaderBinaryImage& Image);
// False on a short write or an element whose code is outside the table (what was written stays).
bool WriteShaderStream(TStream& Sink, const TShaderBinaryImage& Image);
