/*
 * Chooses the shader text and resource names by kind, then compiles them all at one shared shader
 * version, resources first.
 */
#include "YUYVShaders.h"

#include "YUYVShaderText.h"

namespace {
constexpr float kShaderVersion = 4.0f;
}

const char* YUYVShaderText(TYUYVShaderKind Kind) {
  return Kind == TYUYVShaderKind::Frame ? kYUYVShaderText : kYUYVShaderText_i;
}

bool CompileYUYVShader(TDelDX11Shader& Shader, TYUYVShaderKind Kind) {
  const bool frame = Kind == TYUYVShaderKind::Frame;
  // The YUYV-named resource is tried before the YUV-named one; the built-in text below is compiled
  // only when both fail.
  for (const char16_t* name : {frame ? u"YUYVShader" : u"YUYVShader_i", frame ? u"YUVShader" : u"YUVShader_i"})
    if (Shader.CompileFromResource(name, kShaderVersion))
      return true;
  return Shader.Compile(YUYVShaderText(Kind), kShaderVersion);
}
