// The engine's deinterlacing pass: one output pixel per source pixel, the source in slot 0 (point
// sampling, clamped at the edges).
//
// Param0 = (width, height, 1 / width, 1 / height) of the source.
// Param1 = (field, MinFactor, MaxFactor, 0).
//
// Field pass: the source is a woven frame whose lines of the field's parity (0 even, 1 odd) are
// the newest field and pass unchanged. A line of the other field is compared with the average of
// the lines above and below it: where it agrees (a still picture) it stays, where it differs (the
// picture moved between the fields) it is replaced by that average.
// Full pass (the define below, for frames without a field number): every line is checked for
// combing, that is lying beyond both neighbours on the same side, and by as much as it combs it is
// smoothed with them (half itself, a quarter each neighbour), so both fields meet in the middle.
// The factors are channel differences in 0..1: below MinFactor a pixel stays, from MaxFactor on it
// is fully mended, and in between it is blended.

//#define EVEN_ODD_FULL_DEINTERLACING

cbuffer ShaderConst : register(b0)
{
    matrix WVPMatrix;
    float4 Param0;
    float4 Param1;
};

Texture2D Texture0 : register(t0);
SamplerState Sampler0 : register(s0);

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
};

PS_INPUT vs(VS_INPUT input)
{
    PS_INPUT output;
    input.Pos.w = 1.0f;
    output.Pos = mul(WVPMatrix, input.Pos);
    output.UV = input.UV;
    return output;
}

float4 ps(PS_INPUT input) : SV_TARGET
{
    float2 lineStep = float2(0.0f, Param0.w);
    float4 here = Texture0.Sample(Sampler0, input.UV);
    float4 above = Texture0.Sample(Sampler0, input.UV - lineStep);
    float4 below = Texture0.Sample(Sampler0, input.UV + lineStep);
    float4 between = (above + below) * 0.5f;

#ifdef EVEN_ODD_FULL_DEINTERLACING
    float3 toAbove = here.rgb - above.rgb;
    float3 toBelow = here.rgb - below.rgb;
    // Same sign towards both neighbours: 1; opposite signs or no difference: 0.
    float3 sameSide = saturate(toAbove * toBelow * 1000000.0f);
    float3 comb = min(abs(toAbove), abs(toBelow)) * sameSide;
    float amount = max(max(comb.r, comb.g), comb.b);
    float4 mended = (here + between) * 0.5f;
#else
    float3 offLine = abs(here.rgb - between.rgb);
    float amount = max(max(offLine.r, offLine.g), offLine.b);
    float row = floor(input.Pos.y);
    float parity = row - 2.0f * floor(row * 0.5f);
    if (parity == Param1.x)
        amount = 0.0f;
    float4 mended = between;
#endif

    float weight = 0.0f;
    if (Param1.z > Param1.y)
        weight = saturate((amount - Param1.y) / (Param1.z - Param1.y));
    else if (amount > Param1.y)
        weight = 1.0f;
    return lerp(here, mended, weight);
}
