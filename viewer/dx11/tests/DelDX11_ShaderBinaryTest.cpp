// Reading the vertex layout out of HLSL text, and the "DelDXShd" stream with untrusted counts.
#include "DelDX11_ShaderBinary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Splits the source into code lines with ShaderCodeLines and parses the vertex input layout from
// those lines, the same two steps for every case below.
std::vector<TShaderInputElement> Layout(const std::string& Source) {
  return ParseShaderInputLayout(ShaderCodeLines(Source));
}

TEST(ShaderInputLayout, DefaultStructureGivesPositionTexcoordColour) {
  // The VS_INPUT structure has CRLF line ends and a trailing line comment, and neither stops the
  // three semantics from being read in source order.
  const auto elements = Layout(
      "cbuffer MatrixBuffer { matrix WVPMatrix; };\r\n"
      "struct VS_INPUT\r\n"
      "{\r\n"
      "    float4 Pos : POSITION;\r\n"
      "    float2 UV : TEXCOORD0; // the only texture\r\n"
      "    float4 Color : COLOR;\r\n"
      "};\r\n"
      "PS_INPUT vs(VS_INPUT input) { }\r\n");
  ASSERT_EQ(elements.size(), 3u);
  // POSITION reads as code 0, TEXCOORD as 1 and COLOR as 2. Only the first element has 0 in the
  // fifth field; the later two carry kAppendAlignedElement there.
  EXPECT_EQ(elements[0], (TShaderInputElement{0, 0, 6, 0, 0, 0, 0}));
  EXPECT_EQ(elements[1], (TShaderInputElement{1, 0, 16, 0, kAppendAlignedElement, 0, 0}));
  EXPECT_EQ(elements[2], (TShaderInputElement{2, 0, 87, 0, kAppendAlignedElement, 0, 0}));
}

TEST(ShaderInputLayout, ParsesWhatTheTableKnowsAndIgnoresTheRest) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::pair<int, unsigned>> codeAndIndex;  // empty: no layout
  };
  // The second case gives the table's codes: POSITION 0, TEXCOORD 1, COLOR 2, NORMAL 3, TANGENT 4
  // and BINORMAL 5. Trailing digits give the index, so TEXCOORD3 reads index 3 and COLOR1 index 1.
  // The structure's name matches in any letter case, but SV_ names, lower-case semantics, a
  // semantic glued to its colon and a name seen only in a comment yield nothing.
  const Case cases[] = {
      {"one line, any case, indices", "struct Vs_Input { float3 p : POSITION; float2 a : TEXCOORD1; float2 b : TEXCOORD3; }",
       {{0, 0}, {1, 1}, {1, 3}}},
      {"all six semantics", "struct vs_input {\n  float3 a : POSITION;\n  float3 n : NORMAL, t : TANGENT;\n"
                            "  float3 b : BINORMAL; float2 u : TEXCOORD0;\n  float4 c : COLOR1;\n}",
       {{0, 0}, {3, 0}, {4, 0}, {5, 0}, {1, 0}, {2, 1}}},
      {"a semantic glued to its colon is not seen", "struct vs_input { float3 a:POSITION; float4 c : COLOR; }", {{2, 0}}},
      {"SV_ names and lower case are not semantics", "struct vs_input { float4 p : SV_POSITION; float4 c : color; }", {}},
      {"a non-number index reads 0", "struct vs_input { float4 c : COLORx; }", {{2, 0}}},
      {"only a comment names it", "// vs_input\nstruct In { float4 p : POSITION; };", {}},
      {"never closed", "struct vs_input {\n float4 p : POSITION;\n", {}},
      {"no element", "struct vs_input { float4 p; }", {}},
      {"columns left of vs_input are cut", "struct vs_input\n{\nPOSITION;\n        float4 c : COLOR;\n}", {{2, 0}}},
  };
  for (const Case& c : cases) {
    const auto elements = Layout(c.source);
    ASSERT_EQ(elements.size(), c.codeAndIndex.size()) << c.name;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      EXPECT_EQ(elements[i].SemanticCode, c.codeAndIndex[i].first) << c.name << " #" << i;
      EXPECT_EQ(elements[i].SemanticIndex, c.codeAndIndex[i].second) << c.name << " #" << i;
      // No format is written per case; each element must carry the format that ShaderSemantic
      // gives its code.
      EXPECT_EQ(elements[i].Format, ShaderSemantic(c.codeAndIndex[i].first).Format) << c.name;
    }
  }
}

// Five vertex bytes, three pixel bytes and two elements. The second element's code 2 and index 1
// are what the byte check at offset 136 and the corruption at 108 + 28 rely on.
TShaderBinaryImage SampleImage() {
  TShaderBinaryImage image;
  image.Code[spVS] = {1, 2, 3, 4, 5};
  image.Code[spPS] = {9, 8, 7};
  image.Elements = {{0, 0, 6, 0, 0, 0, 0}, {2, 1, 87, 0, kAppendAlignedElement, 0, 0}};
  return image;
}

std::vector<std::uint8_t> Stream(const TShaderBinaryImage& image) {
  TMemoryStream sink;
  // EXPECT rather than ASSERT, so a refused write marks the calling test failed and still returns
  // whatever the sink holds.
  EXPECT_TRUE(WriteShaderStream(sink, image));
  return sink.Bytes();
}

// Writes in the host's byte order, the same order the single-byte reads below expect with the low
// byte first.
void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  std::memcpy(bytes.data() + at, &value, 4);
}

TEST(ShaderStream, RoundTripsWithTheDocumentedLayout) {
  const TShaderBinaryImage image = SampleImage();
  const auto bytes = Stream(image);
  // A 100-byte header, then 5 + 3 bytecode bytes, then 28 bytes per element: 100 + 8 + 56 = 164.
  ASSERT_EQ(bytes.size(), 100u + 5 + 3 + 2 * 28);
  // The magic fills bytes 0 to 7, with the version at 8, the vertex size at 12, the pixel size at
  // 28 and the element count at 32. Vertex bytecode starts at 100, pixel bytecode at 105 and the
  // elements at 108.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "DelDXShd");
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(bytes[12], 5);       // vertex stage size
  EXPECT_EQ(bytes[12 + 16], 3);  // pixel stage size
  EXPECT_EQ(bytes[32], 2);       // elements
  EXPECT_EQ(bytes[100], 1);      // vertex bytecode first
  EXPECT_EQ(bytes[105], 9);
  EXPECT_EQ(bytes[108 + 28], 2);  // second element's semantic code

  // Read from the stream's position, here after three bytes of something else, up to its end.
  std::vector<std::uint8_t> framed = {7, 7, 7};
  framed.insert(framed.end(), bytes.begin(), bytes.end());
  TMemoryStream source(framed);
  // Reading starts at the stream's position, so after skipping the three prefix bytes the framed
  // copy reads like the bare one, and it must stop exactly at the end.
  source.SetPosition(3);
  TShaderBinaryImage read;
  ASSERT_TRUE(ReadShaderStream(source, read));
  EXPECT_EQ(read.Code, image.Code);
  EXPECT_EQ(read.Elements, image.Elements);
  EXPECT_EQ(source.Remaining(), 0);
}

TEST(ShaderStream, RefusesCorruptOrTruncatedStreamsBeforeAllocating) {
  struct Case {
    const char* name;
    void (*corrupt)(std::vector<std::uint8_t>&);
    bool ok;
  };
  // Versions 0 and 0xFFFFFFFF pass while 2 fails. Counts and sizes of 0x7FFFFFFF or with the top
  // bit set fail, as do semantic codes outside 0 to 5. Any stream cut short also fails, including
  // one cut at 103 inside the vertex bytecode and one of just the 100-byte header.
  const Case cases[] = {
      {"wrong magic", [](auto& b) { b[0] = 'X'; }, false},
      {"version 2", [](auto& b) { Put32(b, 8, 2); }, false},
      {"version 0 is accepted", [](auto& b) { Put32(b, 8, 0); }, true},
      {"negative version is accepted", [](auto& b) { Put32(b, 8, 0xFFFFFFFF); }, true},
      {"element count 0x7FFFFFFF", [](auto& b) { Put32(b, 32, 0x7FFFFFFF); }, false},
      {"negative element count", [](auto& b) { Put32(b, 32, 0xFFFFFFFF); }, false},
      {"bytecode size 0x7FFFFFFF", [](auto& b) { Put32(b, 12, 0x7FFFFFFF); }, false},
      {"negative bytecode size", [](auto& b) { Put32(b, 16, 0x80000000); }, false},
      {"semantic code 6", [](auto& b) { Put32(b, 108, 6); }, false},
      {"semantic code -1", [](auto& b) { Put32(b, 108 + 28, 0xFFFFFFFF); }, false},
      {"truncated element", [](auto& b) { b.pop_back(); }, false},
      {"truncated bytecode", [](auto& b) { b.resize(103); }, false},
      {"only the header", [](auto& b) { b.resize(100); }, false},
  };
  for (const Case& c : cases) {
    // Each case corrupts a fresh copy, so only one fault is present at a time.
    auto bytes = Stream(SampleImage());
    c.corrupt(bytes);
    TMemoryStream source(bytes);
    TShaderBinaryImage read;
    EXPECT_EQ(ReadShaderStream(source, read), c.ok) << c.name;
  }
}

TEST(ShaderStream, WriteRefusesAnElementOutsideTheTable) {
  TShaderBinaryImage image = SampleImage();
  // Code 7 lies outside the six-entry table, and the writer refuses it just as the reader refuses
  // 6.
  image.Elements[1].SemanticCode = 7;
  TMemoryStream sink;
  EXPECT_FALSE(WriteShaderStream(sink, image));
}

}  // namespace
