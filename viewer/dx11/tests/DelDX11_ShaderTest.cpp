// Shader sets compiled with the platform's HLSL compiler and drawn on a real device; constant
// buffers seen by the shaders; the binary stream through real bytecode.
#include "DX11TestDevice.h"
#include "DelDX11_Shader.h"
#include "DelDX11_Texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

// A solid colour from the constants: Param0 times the vertex colour.
const char* const kParamShader = R"(
cbuffer Constants : register(b0)
{
    matrix WVPMatrix;
    float4 Param0;
};
struct VS_INPUT
{
    float4 Pos : POSITION;
    float2 UV : TEXCOORD0;
    float4 Color : COLOR;
};
struct PS_INPUT
{
    float4 Pos : SV_POSITION;
    float4 Color : COLOR;
};
PS_INPUT vs(VS_INPUT input)
{
    PS_INPUT output;
    input.Pos.w = 1.0f;
    output.Pos = mul(WVPMatrix, input.Pos);
    output.Color = input.Color;
    return output;
}
float4 ps(PS_INPUT input) : SV_TARGET
{
    return Param0 * input.Color;
}
)";

class ShaderTest : public ::testing::Test {
 protected:
  // Every test needs the device; without one, SetUp fails the test before its body runs.
  void SetUp() override { ASSERT_TRUE(dx) << "no Direct3D 11 device"; }

  // Draws a full quad of Color into a fresh W x H target with the shader's set and reads it back.
  std::vector<std::uint32_t> Draw(const TDelDX11Shader& shader, std::uint32_t Color, int W = 4, int H = 2) {
    // The target is W by H, so each call returns W*H pixels. Clearing to opaque black first makes
    // any pixel the quad misses read 0xFF000000.
    TDelDX11RenderTarget target(dx.Context(), W, H, false, false);
    EXPECT_FALSE(target.IsEmpty());
    target.Clear(0xFF000000u);
    dx.BindTarget(target.RenderTargetView(), W, H);
    // The shader set goes on the context before the quad is drawn, and Color becomes the quad's
    // vertex colour.
    EXPECT_TRUE(shader.ShaderSet().SetShader(dx.Context()));
    dx.DrawFullQuad(Color);
    std::vector<std::uint32_t> pixels(std::size_t(W) * H);
    // The capture length is given in bytes, four per pixel.
    EXPECT_TRUE(target.Capture(pixels.data(), pixels.size() * 4, false));
    // Unbinding after the capture leaves the context with no view of the target, which is
    // destroyed on return.
    dx.BindTarget(nullptr, W, H);
    return pixels;
  }

  DX11TestDevice dx;
};

TEST_F(ShaderTest, DefaultShaderCompilesFromTheProgramsResource) {
  TDelDX11Shader shader(dx.Context());
  // ErrorCode is streamed on failure so the compiler's text shows in the output.
  ASSERT_TRUE(shader.CompileDefault2D(4.0f)) << shader.ErrorCode();
  EXPECT_TRUE(shader.Ready());
  EXPECT_TRUE(shader.BinaryExists(spVS));
  EXPECT_TRUE(shader.BinaryExists(spPS));
  // The default source has only vertex and pixel entry points, so the hull stage has no bytecode.
  EXPECT_FALSE(shader.BinaryExists(spHS));
  EXPECT_FALSE(shader.ErrorCode().empty());  // the text of the last missing entry point
  EXPECT_FLOAT_EQ(shader.Version(), 4.0f);
  const auto& elements = shader.InputElements();
  ASSERT_EQ(elements.size(), 3u);
  // The third element is the colour, with the same format the layout parser gives COLOR.
  EXPECT_EQ(elements[2].Format, 87u);
  EXPECT_NE(shader.ShaderSet().InputLayout, nullptr);
  EXPECT_NE(shader.ShaderSet().PS, nullptr);

  TDelDX11Shader missing(dx.Context());
  // A resource name that does not exist makes the compile fail.
  EXPECT_FALSE(missing.CompileFromResource(u"NoSuchShader", 4.0f));
}

TEST_F(ShaderTest, DefaultShaderDrawsTheTextureTimesTheColour) {
  TDelDX11Shader shader(dx.Context());
  ASSERT_TRUE(shader.CompileDefault2D(4.0f)) << shader.ErrorCode();
  // No parameters and the vertex stage only; Update uploads the identity matrix before the first
  // draw.
  TDelDX11ShaderConst constants(dx.Context(), 0, true, false);
  ASSERT_TRUE(constants.Update());  // identity matrix, bound to the vertex stage

  const std::vector<std::uint32_t> texels = {0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u,
                                             0xFFFFFFFFu, 0xFF000000u, 0xFF0000FFu, 0xFFFF0000u};
  TDelDX11Texture texture(dx.Context());
  // A 4 by 2 texture of eight distinct texels, so a white vertex colour must return every texel
  // unchanged, pixel for pixel.
  ASSERT_TRUE(texture.LoadFromDIB32(texels.data(), 4, 2, 1, 0, false, true));
  ID3D11ShaderResourceView* views[] = {texture.ResourceView()};
  dx.Context()->PSSetShaderResources(0, 1, views);
  EXPECT_EQ(Draw(shader, 0xFFFFFFFFu), texels);
  // Half-strength green in the vertex colour halves the green channel only.
  const auto tinted = Draw(shader, 0xFFFF80FFu);
  // The tint leaves red, blue and alpha of texel 0 untouched. Texel 4 is white, so its green of
  // 0xFF times about a half lands within one of 0x80.
  EXPECT_EQ(tinted[0] & 0xFFFF00FFu, texels[0] & 0xFFFF00FFu);
  EXPECT_NEAR(int((tinted[4] >> 8) & 0xFF), 0x80, 1);
  ID3D11ShaderResourceView* none[] = {nullptr};
  // Clears slot 0 again before the texture goes out of scope.
  dx.Context()->PSSetShaderResources(0, 1, none);
}

TEST_F(ShaderTest, ParameterSetThroughSetParamsReachesThePixelShader) {
  TDelDX11Shader shader(dx.Context());
  ASSERT_TRUE(shader.Compile(kParamShader, 4.0f)) << shader.ErrorCode();
  // DataSize grows by 16 bytes per parameter from the 64 of an empty set, so one parameter gives
  // 80. The buffer is 64 bytes larger in both cases: 144 here and 128 for the empty set below.
  TDelDX11ShaderConst constants(dx.Context(), 1, true, true);
  EXPECT_EQ(constants.DataSize(), 80);
  D3D11_BUFFER_DESC desc{};
  constants.Buffer()->GetDesc(&desc);
  EXPECT_EQ(desc.ByteWidth, 144u);

  ASSERT_TRUE(constants.SetParams(0, TVector4::Create(1, 0, 0, 1)));
  // A changed parameter sets Modified, and a successful Update clears it.
  EXPECT_TRUE(constants.Modified());
  ASSERT_TRUE(constants.Update());
  EXPECT_FALSE(constants.Modified());
  // A red Param0 times a white vertex colour draws opaque red.
  EXPECT_EQ(Draw(shader, 0xFFFFFFFFu)[0], 0xFFFF0000u);

  ASSERT_TRUE(constants.SetParams(0, TVector4::Create(0, 0, 1, 1)));
  ASSERT_TRUE(constants.Update());
  // After the second Update, pixel 5 reads the new blue parameter.
  EXPECT_EQ(Draw(shader, 0xFFFFFFFFu)[5], 0xFF0000FFu);

  // The matrix reaches the vertex stage: a world scale of a half leaves the target's corners clear.
  constants.SetWorld(TMatrix4X4::CreateScale(0.5f, 0.5f, 1));
  // Update uploads the half-scale world matrix before the next draw.
  ASSERT_TRUE(constants.Update());
  const auto pixels = Draw(shader, 0xFFFFFFFFu, 8, 8);
  // On the 8 by 8 target the half-size quad covers only the middle, so corner pixel 0 keeps the
  // cleared black while pixel (4, 4) is blue.
  EXPECT_EQ(pixels[0], 0xFF000000u);
  EXPECT_EQ(pixels[4 * 8 + 4], 0xFF0000FFu);
}

TEST_F(ShaderTest, ConstantBufferBookkeeping) {
  // With no parameters, DataSize is 64 and the buffer is 128 bytes, and every parameter index is
  // out of range.
  TDelDX11ShaderConst empty(dx.Context(), 0, true, true);
  EXPECT_EQ(empty.DataSize(), 64);
  D3D11_BUFFER_DESC desc{};
  empty.Buffer()->GetDesc(&desc);
  EXPECT_EQ(desc.ByteWidth, 128u);
  TVector4 value{};
  EXPECT_FALSE(empty.GetParams(0, value));
  EXPECT_FALSE(empty.SetParams(0, value));

  TDelDX11ShaderConst two(dx.Context(), 2, true, false);
  // Setting the value already stored reports success but leaves Modified false, so an unchanged
  // value causes no pending upload.
  EXPECT_TRUE(two.SetParams(1, TVector4::Create(0, 0, 0, 0)));  // the stored value: no change
  EXPECT_FALSE(two.Modified());
  // Valid indices run from 0 to count - 1, so 2 and -1 fail for two parameters.
  EXPECT_FALSE(two.SetParams(2, TVector4::Create(1, 1, 1, 1)));
  EXPECT_FALSE(two.SetParams(-1, TVector4::Create(1, 1, 1, 1)));
  EXPECT_FALSE(two.SetPSExtParams(0, TVector4::Create(1, 1, 1, 1)));  // made for the vertex stage
  const float block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The block size must fit the parameters. Sixteen bytes are refused for two parameters, while 32
  // bytes (two float4s) are taken, and floats 5 to 8 become parameter 1.
  EXPECT_FALSE(two.SetParams(block, 16));
  EXPECT_TRUE(two.SetParams(block, 32));
  EXPECT_TRUE(two.Modified());
  EXPECT_EQ(two.GetParams(1).z, 7);
  // An index past the end reads as zeros through the one-argument GetParams.
  EXPECT_EQ(two.GetParams(5).x, 0);

  TDelDX11ShaderConst pixelOnly(dx.Context(), 0, false, true);
  // Pixel-stage extra parameters take indices 0 to 3 only.
  EXPECT_TRUE(pixelOnly.SetPSExtParams(3, TVector4::Create(1, 1, 1, 1)));
  EXPECT_FALSE(pixelOnly.SetPSExtParams(4, TVector4::Create(1, 1, 1, 1)));
  EXPECT_TRUE(pixelOnly.Update());

  // No device: no buffer, and Update reports it instead of mapping nothing.
  TDelDX11ShaderConst detached(nullptr, 1, true, true);
  EXPECT_EQ(detached.Buffer(), nullptr);
  EXPECT_TRUE(detached.SetParams(0, TVector4::Create(1, 0, 0, 0)));
  EXPECT_FALSE(detached.Update());
  // The failed Update leaves Modified set, so the values stay pending.
  EXPECT_TRUE(detached.Modified());
}

TEST_F(ShaderTest, CompileFailuresLeaveTheShaderEmpty) {
  struct Case {
    const char* name;
    std::string source;
  };
  // Renames every VS_INPUT so that vs_input appears only in a comment, which the layout parser
  // does not read.
  const std::string noLayout = [] {
    std::string s = kParamShader;
    for (std::size_t at; (at = s.find("VS_INPUT")) != std::string::npos;)
      s.replace(at, 8, "VERTEXIN");
    return s + "// vs_input is named only in this comment\n";
  }();
  const Case cases[] = {
      {"empty", ""},
      {"syntax error", "float4 ps( : SV_TARGET { }"},
      {"no vs_input structure", noLayout},
  };
  for (const Case& c : cases) {
    TDelDX11Shader shader(dx.Context());
    // Each case starts from a ready shader, so the failed compile is seen to empty it rather than
    // merely leave it unset.
    ASSERT_TRUE(shader.Compile(kParamShader, 4.0f));
    EXPECT_FALSE(shader.Compile(c.source, 4.0f)) << c.name;
    EXPECT_FALSE(shader.Ready()) << c.name;
    EXPECT_TRUE(shader.ShaderSet().IsEmpty()) << c.name;
  }
  TDelDX11Shader shader(dx.Context());
  // A fresh shader's failed compile fills ErrorCode.
  EXPECT_FALSE(shader.Compile("float4 ps( : SV_TARGET { }", 4.0f));
  EXPECT_FALSE(shader.ErrorCode().empty());
}

std::vector<std::uint8_t> Saved(const TDelDX11Shader& shader) {
  TMemoryStream sink;
  EXPECT_TRUE(shader.SaveToStream(&sink));
  return sink.Bytes();
}

TEST_F(ShaderTest, SavedSetLoadsAsTheSameBinaryAndDraws) {
  TDelDX11Shader shader(dx.Context());
  ASSERT_TRUE(shader.Compile(kParamShader, 4.0f)) << shader.ErrorCode();
  const auto bytes = Saved(shader);
  // A 100-byte header, both bytecodes, and 28 bytes for each of the three VS_INPUT elements.
  ASSERT_EQ(bytes.size(), 100 + shader.Binary(spVS).size() + shader.Binary(spPS).size() + 3 * 28);

  TDelDX11Shader loaded(dx.Context());
  TMemoryStream source(bytes);
  ASSERT_TRUE(loaded.LoadFromStream(&source));
  EXPECT_TRUE(loaded.Ready());
  // A shader loaded from a stream counts as modified.
  EXPECT_TRUE(loaded.Modified());
  EXPECT_TRUE(loaded.IsSameBinary(&shader, spVS));
  EXPECT_TRUE(loaded.IsSameBinary(&shader, spPS));
  EXPECT_FALSE(loaded.IsSameBinary(&shader, spGS));  // absent in both
  // The pointer overload compares length as well, so the same bytes minus the last one do not
  // match.
  EXPECT_FALSE(loaded.IsSameBinary(shader.Binary(spVS).data(), shader.Binary(spVS).size() - 1, spVS));

  TDelDX11ShaderConst constants(dx.Context(), 1, true, true);
  constants.SetParams(0, TVector4::Create(0, 1, 0, 1));
  ASSERT_TRUE(constants.Update());
  // A green Param0 times white makes pixel 3 of the loaded set opaque green.
  EXPECT_EQ(Draw(loaded, 0xFFFFFFFFu)[3], 0xFF00FF00u);

  TDelDX11Shader notReady(dx.Context());
  TMemoryStream sink;
  // Saving needs a ready shader and a stream; loading needs a stream.
  EXPECT_FALSE(notReady.SaveToStream(&sink));
  EXPECT_FALSE(shader.SaveToStream(nullptr));
  EXPECT_FALSE(loaded.LoadFromStream(nullptr));
}

TEST_F(ShaderTest, CorruptStreamsGiveFalseAndAnEmptyShader) {
  TDelDX11Shader good(dx.Context());
  ASSERT_TRUE(good.Compile(kParamShader, 4.0f));
  const auto valid = Saved(good);
  const std::size_t vsSize = good.Binary(spVS).size();
  // Like Put32: four bytes in the host's byte order.
  const auto put = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> corrupt;
  };
  const Case cases[] = {
      {"wrong magic", [](auto& b) { b[7] = 'D'; }},
      {"version 2", [&](auto& b) { put(b, 8, 2); }},
      {"element count 0x7FFFFFFF", [&](auto& b) { put(b, 32, 0x7FFFFFFF); }},
      {"bad semantic code", [&](auto& b) { put(b, b.size() - 28, 6); }},
      {"truncated bytecode", [&](auto& b) { b.resize(100 + vsSize / 2); }},
      {"garbage bytecode", [&](auto& b) { std::memset(&b[100], 0x5A, vsSize); }},
      {"exactly the header", [](auto& b) { b.resize(100); }},
  };
  for (const Case& c : cases) {
    auto bytes = valid;
    c.corrupt(bytes);
    TDelDX11Shader shader(dx.Context());
    // Compiled first, so each case can tell a failure that empties the shader from one that leaves
    // it as it was.
    ASSERT_TRUE(shader.Compile(kParamShader, 4.0f));
    TMemoryStream source(bytes);
    EXPECT_FALSE(shader.LoadFromStream(&source)) << c.name;
    // A stream too short to start with leaves the shader as it was; any other failure empties it.
    const bool tooShort = bytes.size() <= 100;
    EXPECT_EQ(shader.Ready(), tooShort) << c.name;
    EXPECT_EQ(shader.ShaderSet().IsEmpty(), !tooShort) << c.name;
    EXPECT_EQ(shader.BinaryExists(spVS), tooShort) << c.name;
  }
}

TEST_F(ShaderTest, StagesAndSetsAreSharedBetweenShaders) {
  TDelDX11Shader base(dx.Context()), other(dx.Context());
  ASSERT_TRUE(base.CompileDefault2D(4.0f));
  ASSERT_TRUE(other.Compile(kParamShader, 4.0f));
  // Sharing the pixel stage puts the same object in both sets and copies its bytecode, while the
  // vertex stage stays different.
  ASSERT_TRUE(base.AssignFrom(&other, spPS));
  EXPECT_EQ(base.ShaderSet().PS, other.ShaderSet().PS);
  EXPECT_TRUE(base.IsSameBinary(&other, spPS));
  EXPECT_FALSE(base.IsSameBinary(&other, spVS));
  EXPECT_TRUE(base.Modified());

  TDelDX11Shader objectsOnly(dx.Context());
  // A set of objects alone makes the shader ready but brings no bytecode; an empty set is refused.
  EXPECT_TRUE(objectsOnly.AssignFrom(other.ShaderSet()));
  EXPECT_TRUE(objectsOnly.Ready());
  EXPECT_FALSE(objectsOnly.BinaryExists(spVS));
  EXPECT_FALSE(objectsOnly.AssignFrom(TDelDX11ShaderSet{}));
}

TEST_F(ShaderTest, FilesHoldSourcesAndSavedSetsWithABackup) {
  const std::u16string source = u"dx11-shader-test.hlsl", saved = u"dx11-shader-test.bin";
  {
    // Writes the source in binary mode so the file holds the text byte for byte.
    std::ofstream(std::filesystem::path(source), std::ios::binary) << kParamShader;
  }
  TDelDX11Shader shader(dx.Context());
  ASSERT_TRUE(shader.CompileFromFile(source, 4.0f)) << shader.ErrorCode();
  EXPECT_FALSE(shader.CompileFromFile(u"no-such-file.hlsl", 4.0f));
  // A failed compile from a missing file does not stop the next compile from succeeding.
  ASSERT_TRUE(shader.CompileFromFile(source, 4.0f));
  ASSERT_TRUE(shader.SaveToFile(saved));
  // The file already there is kept as dx11-shader-test.~bin before the new one is written.
  ASSERT_TRUE(shader.SaveToFile(saved));  // the first file moves aside
  EXPECT_TRUE(std::filesystem::exists(u"dx11-shader-test.~bin"));
  TDelDX11Shader loaded(dx.Context());
  ASSERT_TRUE(loaded.LoadFromFile(saved));
  EXPECT_TRUE(loaded.IsSameBinary(&shader, spPS));
  EXPECT_FALSE(loaded.LoadFromFile(u"no-such-file.bin"));
  TDelDX11Shader empty(dx.Context());
  // A shader that is not ready writes no file at all.
  EXPECT_FALSE(empty.SaveToFile(u"dx11-never-written.bin"));
  EXPECT_FALSE(std::filesystem::exists(u"dx11-never-written.bin"));
  // Removes the three files the test made.
  for (const char16_t* name : {u"dx11-shader-test.hlsl", u"dx11-shader-test.bin", u"dx11-shader-test.~bin"})
    std::filesystem::remove(name);
}

}  // namespace
