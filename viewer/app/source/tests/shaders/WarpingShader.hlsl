// The tests' warping shader: the picture with red and blue exchanged, so that a warped picture is
// told from an unwarped one. Warp is the caller's warping vector (unused here).

cbuffer MatrixBuffer : register(b0)
{
    matrix WVPMatrix;
    float4 Warp;
};

Texture2D Texture0 : register(t0);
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
    float4 c = Texture0.Sample(SampleType, input.UV);
    return float4(c.b, c.g, c.r, 1.0f) * input.Color;
}
