#pragma once
// The input source's two UYVY-to-RGB conversion shaders: one frame, or two fields woven into one.
// Each is compiled from the first of the program's resources that compiles, then from the built-in
// text, always as shader version 4.0.

#include "DelDX11_Shader.h"

enum class TYUYVShaderKind { Frame, WovenFields };

// The built-in HLSL text of the kind.
const char* YUYVShaderText(TYUYVShaderKind Kind);
// False when neither a resource nor the built-in text compiled.
bool CompileYUYVShader(TDelDX11Shader& Shader, TYUYVShaderKind Kind);
