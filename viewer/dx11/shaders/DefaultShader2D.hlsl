// The engine's default 2D shader: a textured quad tinted by its vertex colour.
// The constant buffer holds World x View x Proj row by row; HLSL reads it column-major, so the
// matrix goes on the left of mul().

cbuffer MatrixBuffer : register(b0)
{
    matrix WVPMatrix;
};

Texture2D Texture0 : register(t0);
SamplerState SampleType : register(s0);

struct VS_INPUT
{
    float4 Pos : POSITION;
    float2 UV : TEXCOORD0;
    float4 Color : COLOR;
};

struct PS_INPUT
{
    float4 Pos : SV_POSITION;
    float2 UV : TEXCOORD0;
    float4 Color : COLOR;
};

PS_INPUT vs(VS_INPUT input)
{
    PS_INPUT output;
    input.Pos.w = 1.0f;
    output.Pos = mul(WVPMatrix, input.Pos);
    output.UV = input.UV;
    output.Color = input.Color;
    return output;
}

float4 ps(PS_INPUT input) : SV_TARGET
{
    return Texture0.Sample(SampleType, input.UV) * input.Color;
}
