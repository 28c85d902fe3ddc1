// TDelDX11's lines, points and ellipses. The meshes come from DelDX11_Shapes; this file only hands
// them to the draw core.
#include "DelDX11.h"

#include "DelDX11_Shapes.h"

#include <climits>

namespace {

// Narrows a double to float; callers do their sums in double and narrow once at the end.
float F(double Value) { return static_cast<float>(Value); }

// Lifts a 2D position into the z = 0 plane, the form every 2D overload passes on to the 3D one.
TVector3 Flat(const TVector2& P) { return TVector3::Create(P, 0); }

// An integer position moved onto the pixel centres.
TVector3 OnPixelCentre(const TPoint& P) {
  // The offset is added in double and the sum narrowed once, so the shift happens before any
  // rounding to float.
  return TVector3::Create(F(P.X + double(PixelOffsetX)), F(P.Y + double(PixelOffsetY)), 0);
}

// Integer position with no pixel-centre shift; the TPoint circle overloads use it, unlike the
// TPoint lines, which use OnPixelCentre.
TVector3 AsIs(const TPoint& P) { return TVector3::Create(float(P.X), float(P.Y), 0); }

}  // namespace

// Shared exit for the lines, polylines and ellipses here: an empty mesh returns false without
// reaching DrawMesh, so a degenerate shape reads as a failed draw. Every caller in this file
// passes no texture and no transform.
bool TDelDX11::DrawShape(const TMesh2D& Mesh, TDelDX11TextureCore* Texture, const TMatrix4X4* pTM) {
  return !Mesh.IsEmpty() && DrawMesh(Mesh, Texture, pTM);
}

// ------------------------------------------------------------------------------------------ lines

bool TDelDX11::RenderLine(const TVector3& Pos0, const TVector3& Pos1, std::uint32_t Color0, std::uint32_t Color1) {
  // Every other RenderLine and LineRender overload ends here, with both endpoints in 3D and one
  // colour for each end.
  return DrawShape(SegmentMesh(Pos0, Pos1, Color0, Color1), nullptr, nullptr);
}

bool TDelDX11::RenderLine(const TVector3& Pos0, const TVector3& Pos1, std::uint32_t Color) {
  return RenderLine(Pos0, Pos1, Color, Color);
}

bool TDelDX11::RenderLine(const TVector2& Pos0, const TVector2& Pos1, std::uint32_t Color0, std::uint32_t Color1) {
  return RenderLine(Flat(Pos0), Flat(Pos1), Color0, Color1);
}

bool TDelDX11::RenderLine(const TVector2& Pos0, const TVector2& Pos1, std::uint32_t Color) {
  return RenderLine(Flat(Pos0), Flat(Pos1), Color, Color);
}

bool TDelDX11::RenderLine(const TPoint& Pos0, const TPoint& Pos1, std::uint32_t Color0, std::uint32_t Color1) {
  // Each integer endpoint is shifted before drawing; for example (3, 5) becomes (3 + PixelOffsetX,
  // 5 + PixelOffsetY) as floats.
  return RenderLine(OnPixelCentre(Pos0), OnPixelCentre(Pos1), Color0, Color1);
}

bool TDelDX11::RenderLine(const TPoint& Pos0, const TPoint& Pos1, std::uint32_t Color) {
  return RenderLine(Pos0, Pos1, Color, Color);
}

// Void form of the TVector2 RenderLine; the draw result is dropped.
void TDelDX11::LineRender(const TVector2& L1, const TVector2& L2, std::uint32_t Color1, std::uint32_t Color2) {
  RenderLine(L1, L2, Color1, Color2);
}

// The TPoint line form moves the points onto the pixel centres itself: they go to it unmoved.
void TDelDX11::LineRender(const TPoint& L1, const TPoint& L2, std::uint32_t Color1, std::uint32_t Color2) {
  RenderLine(L1, L2, Color1, Color2);
}

// An empty list is a plain false. An oversized list is logged and refused before PolylineMesh
// builds anything, since more than kMaxIndexedVertices entries cannot be reached with 16-bit
// indices. IsStrip goes to PolylineMesh unchanged.
bool TDelDX11::RenderLines(std::span<const TVertex_PosColor> PosList, bool IsStrip) {
  if (PosList.empty())
    return false;
  if (PosList.size() > std::size_t(kMaxIndexedVertices)) {
    Log("RenderLines refused: " + std::to_string(PosList.size()) + " entries are more than 16-bit indices address");
    return false;
  }
  return DrawShape(PolylineMesh(PosList, IsStrip), nullptr, nullptr);
}

bool TDelDX11::RenderLines(std::span<const TVector3> PosList, std::uint32_t Color, bool IsStrip) {
  return RenderLines(ColoredPoints(PosList, Color), IsStrip);
}

bool TDelDX11::RenderLines(std::span<const TVector2> PosList, std::uint32_t Color, bool IsStrip) {
  return RenderLines(ColoredPoints(PosList, Color), IsStrip);
}

bool TDelDX11::RenderLines(std::span<const TPoint> PosList, std::uint32_t Color, bool IsStrip) {
  // Integer points get the PixelOffsetX/PixelOffsetY shift here, matching the single TPoint line
  // form.
  return RenderLines(ColoredPoints(PosList, Color, TVector2::Create(PixelOffsetX, PixelOffsetY)), IsStrip);
}

// ----------------------------------------------------------------------------------------- points

bool TDelDX11::RenderPoints(std::span<const TVertex_PosUVColor> PosList, TDelDX11TextureCore* Texture) {
  // An empty list returns false without a draw. The count is clamped to INT_MAX rather than cast,
  // so a list beyond int range still reaches Render2D as an over-long count instead of a wrapped
  // one.
  if (PosList.empty())
    return false;
  // The draw core refuses (and logs) a list longer than 16-bit indices address.
  return Render2D(PosList.data(), PosList.size() > std::size_t(INT_MAX) ? INT_MAX : int(PosList.size()), tpPointList,
                  Texture);
}

bool TDelDX11::RenderPoints(std::span<const TVertex_PosColor> PosList, TDelDX11TextureCore* Texture) {
  // The vertices are converted to the position/UV/colour type that the first RenderPoints overload
  // draws.
  return RenderPoints(PosColorVertices(PosList), Texture);
}

bool TDelDX11::RenderPoints(std::span<const TVector3> PosList, std::uint32_t Color, TDelDX11TextureCore* Texture) {
  return RenderPoints(ColoredPoints(PosList, Color), Texture);
}

bool TDelDX11::RenderPoints(std::span<const TVector2> PosList, std::uint32_t Color, TDelDX11TextureCore* Texture) {
  return RenderPoints(ColoredPoints(PosList, Color), Texture);
}

bool TDelDX11::RenderPoints(std::span<const TPoint> PosList, std::uint32_t Color, TDelDX11TextureCore* Texture) {
  // Integer points use a zero offset here, so unlike TPoint lines they are not moved onto pixel
  // centres.
  return RenderPoints(ColoredPoints(PosList, Color, TVector2::Create(0, 0)), Texture);
}

// --------------------------------------------------------------------------------------- ellipses

bool TDelDX11::RenderCircle(const TVector3& Center, float RadiusX, float RadiusY, std::uint32_t Color, bool Fill,
                            int Division, float LineThick, std::uint32_t LineColor) {
  // Division is checked against the limit for this LineThick before the mesh is built; too many
  // divisions are logged and refused with false.
  if (Division > MaxEllipseDivision(LineThick)) {
    Log("RenderCircle refused: " + std::to_string(Division) + " divisions are more than 16-bit indices address");
    return false;
  }
  // The braced list fills EllipseMesh's parameter in declaration order, so the struct's field
  // order must stay Center, radii, Color, Fill, Division, LineThick, LineColor.
  return DrawShape(EllipseMesh({Center, RadiusX, RadiusY, Color, Fill, Division, LineThick, LineColor}), nullptr,
                   nullptr);
}

bool TDelDX11::RenderCircle(const TVector3& Center, float Radius, std::uint32_t Color, bool Fill, int Division,
                            float LineThick, std::uint32_t LineColor) {
  return RenderCircle(Center, Radius, Radius, Color, Fill, Division, LineThick, LineColor);
}

bool TDelDX11::RenderCircle(const TVector2& Center, float RadiusX, float RadiusY, std::uint32_t Color, bool Fill,
                            int Division, float LineThick, std::uint32_t LineColor) {
  return RenderCircle(Flat(Center), RadiusX, RadiusY, Color, Fill, Division, LineThick, LineColor);
}

bool TDelDX11::RenderCircle(const TVector2& Center, float Radius, std::uint32_t Color, bool Fill, int Division,
                            float LineThick, std::uint32_t LineColor) {
  return RenderCircle(Flat(Center), Radius, Radius, Color, Fill, Division, LineThick, LineColor);
}

bool TDelDX11::RenderCircle(const TPoint& Center, int RadiusX, int RadiusY, std::uint32_t Color, bool Fill,
                            int Division, float LineThick, std::uint32_t LineColor) {
  return RenderCircle(AsIs(Center), float(RadiusX), float(RadiusY), Color, Fill, Division, LineThick, LineColor);
}

bool TDelDX11::RenderCircle(const TPoint& Center, int Radius, std::uint32_t Color, bool Fill, int Division,
                            float LineThick, std::uint32_t LineColor) {
  return RenderCircle(AsIs(Center), float(Radius), float(Radius), Color, Fill, Division, LineThick, LineColor);
}

// Fits a filled ellipse with 64 divisions and zero line thickness into Area. For example Left 10,
// Right 30, Top 20, Bottom 60 give centre (20, 40), RadiusX 10 and RadiusY 20. Sums and
// differences are done in double before narrowing, and the draw result is dropped.
void TDelDX11::CircleRender(const TSingleRect& Area, std::uint32_t ColorDW) {
  ResetWorldMatrix();
  const TVector2 centre = TVector2::Create(F((double(Area.Left) + Area.Right) * 0.5),
                                           F((double(Area.Top) + Area.Bottom) * 0.5));
  RenderCircle(centre, F((double(Area.Right) - Area.Left) * 0.5), F((double(Area.Bottom) - Area.Top) * 0.5), ColorDW,
               true, 64, 0, 0xFF000000u);
}
