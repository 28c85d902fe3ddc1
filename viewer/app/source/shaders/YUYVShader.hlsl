// Packed UYVY to RGB. Each source texel holds two picture pixels as the bytes U, Y0, V, Y1 (read
// as r, g, b, a: V, Y0, U, Y1), so a source is half as wide as the picture.
// With WOVEN_FIELDS defined, two fields make one frame: even picture rows come from the field in
// Texture0, odd rows from the field in Texture1, each half as high as the picture.
// TextureSize: x = picture width, y = picture height, z = 1 / width, w = 1 / height.
// Written for the platform's compiler: no fmod or frac (x mod 2 is x - 2 floor(x / 2)), no ?:.

cbuffer MatrixBuffer : register(b0)
{
    matrix WVPMatrix;
    float4 TextureSize;
};

Texture2D Texture0 : register(t0);
#ifdef WOVEN_FIELDS
Texture2D Texture1 : register(t1);
#endif
SamplerState SampleType : register(s0);

struct VS_INPUT
{
    float4 Pos : POSITION;
    float2 UV : TEXCOORD0;
    float4 Color : COLOR;
};

struct VS_OUTPUT
{
    float4 Pos : SV_POSITION;
    float2 UV : TEXCOORD0;
    float4 Color : COLOR;
};

VS_OUTPUT vs(VS_INPUT input)
{
    VS_OUTPUT output;
    input.Pos.w = 1.0f;
    output.Pos = mul(WVPMatrix, input.Pos);
    output.UV = input.UV;
    output.Color = input.Color;
    return output;
}

float4 ps(VS_OUTPUT input) : SV_TARGET
{
    float4 vyuy = Texture0.Sample(SampleType, input.UV);
#ifdef WOVEN_FIELDS
    // A pixel centre lies half a row below its row's top: floor gives the row itself, so the
    // fields alternate 0, 1, 0, 1 from the top row.
    float row = floor(input.UV.y * TextureSize.y);
    if (row - 2.0f * floor(row * 0.5f) >= 1.0f)
        vyuy = Texture1.Sample(SampleType, input.UV);
#endif
    // The picture column picks the texel's first or second luma.
    float column = input.UV.x * TextureSize.x;
    float luma = vyuy.g;
    if (column - 2.0f * floor(column * 0.5f) >= 1.0f)
        luma = vyuy.a;
    float y = 1.164f * (luma - 16.0f / 255.0f);
    float u = vyuy.b - 0.5f;
    float v = vyuy.r - 0.5f;
    float4 rgb = float4(y + 1.793f * v, y - 0.534f * v - 0.213f * u, y + 2.115f * u, 1.0f);
    return rgb * input.Color;
}
