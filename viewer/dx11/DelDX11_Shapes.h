#pragma once
// The meshes behind the engine's lines, points, ellipses, wire solids, axis guides and area guide,
// as pure functions: the drawing methods of TDelDX11 only upload what these build.
//
// Every vertex carries UV (0, 0) unless said otherwise. Numbers accumulate in double and are stored
// as float. A mesh that cannot be drawn (too few or too many vertices for 16-bit indices, a
// non-finite or non-positive size) comes back empty.

#include "DelDX11_Geometry.h"
#include "DelDX11_Type.h"
#include "Fnc_Init.h"
#include "VelMath.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// ------------------------------------------------------------------------- lines, points, ellipses

// One segment: Pos0 with UV (0, 0) and Color0, Pos1 with UV (1, 0) and Color1; a line list.
TMesh2D SegmentMesh(const TVector3& Pos0, const TVector3& Pos1, std::uint32_t Color0, std::uint32_t Color1);

// The entries in order as a line strip (IsStrip) or a line list (pairs 0-1, 2-3, ...; an odd last
// entry draws nothing). Empty for no entries or more than 16-bit indices address.
TMesh2D PolylineMesh(std::span<const TVertex_PosColor> PosList, bool IsStrip);

// Line and point inputs as drawable vertices with UV (0, 0): with one colour, and with z = 0 for the
// flat forms. Offset is added to each TPoint (the pixel-centre offsets, or none for points).
std::vector<TVertex_PosUVColor> PosColorVertices(std::span<const TVertex_PosColor> PosList);
std::vector<TVertex_PosColor> ColoredPoints(std::span<const TVector3> PosList, std::uint32_t Color);
std::vector<TVertex_PosColor> ColoredPoints(std::span<const TVector2> PosList, std::uint32_t Color);
std::vector<TVertex_PosColor> ColoredPoints(std::span<const TPoint> PosList, std::uint32_t Color,
                                            const TVector2& Offset);

// An ellipse: plain (LineThick <= 0: N points, a filled zig-zag triangle strip or a closed outline
// strip) or with a ring LineThick wide in LineColor whose inner and outer quarters fade (4N + 1
// vertices, a triangle list: 21N indices with Fill, 18N without; without Fill the inside stays
// transparent). Point i lies at angle i x 2pi/N.
struct TEllipseParams {
  TVector3 Center;
  float RadiusX = 0, RadiusY = 0;
  std::uint32_t Color = 0;
  bool Fill = true;
  int Division = 0;
  float LineThick = 0;
  std::uint32_t LineColor = 0;
};
// The largest division count whose mesh 16-bit indices address: 65536 plain, 16383 with a ring.
int MaxEllipseDivision(float LineThick);
// Empty for radii <= 0, a non-finite centre, radius or ring width, and a division count outside
// 3 .. MaxEllipseDivision (checked before anything is allocated).
TMesh2D EllipseMesh(const TEllipseParams& P);

// ------------------------------------------------------------------------ wire solids, axis guides

// The eight corners of the box (0 (Min.x, Max.y, Max.z), 1 (Min.x, Min.y, Max.z), ...), its twelve
// triangles as a list (Fill) or its twelve edges as a line list.
TMesh2D BoxMesh(const TVector3& Min, const TVector3& Max, std::uint32_t Color, bool Fill);

// A count of arc steps and their angle: Count steps of Step cover Span/2 from the middle each way.
// Starting from MaxCount steps, the count halves while a step is below pi/16 (and Count > 1);
// a span of 0 or less (or not a number) has no steps.
struct TArcSteps {
  int Count;
  double Step;
};
TArcSteps ArcSteps(float HalfSpan, int MaxCount);

// A patch of a sphere as one line strip through its centre: latitude arcs, then meridians, each
// joined to the centre at both ends. AngleX is the half-span in latitude from the equator (pi/2 a
// whole sphere), AngleY the half-span in longitude (pi a whole turn). At most 1173 vertices.
TMesh2D WireSphereMesh(float Radius, float AngleX, float AngleY, std::uint32_t Color);

// A cone with its apex at the origin opening along +y to a base of Radius at Height: 16 segments of
// six vertices (apex to rim, rim to next rim, base centre to rim) as a line list.
TMesh2D WireConeMesh(float Height, float Radius, std::uint32_t Color);

// Three circles of radius R about Pos (about the x, y and z axes), each crossed by a diameter and
// joined through Pos to the next: one line strip of 106 vertices.
TMesh2D AxisCircleMesh(const TVector3& Pos, float R, std::uint32_t Color);

// The ground grid on y = 0 around the point where the line of sight meets it: its spacing follows
// the distance from the eye to that point, one line in ten is brighter, the lines through the axes
// take their own colour.
struct TAxisGridColors {
  std::uint32_t Axis, Grid, Grid10;
};
// Colours of 0 replaced by white axes, dark grey lines and mid grey tenth lines.
TAxisGridColors AxisGridDefaults(std::uint32_t ColorAxis, std::uint32_t ColorGrid, std::uint32_t ColorGrid10);
// Where the ray from CamPos through LookPos meets y = 0; LookPos when it never does.
TVector3 AxisGridCentre(const TVector3& CamPos, const TVector3& LookPos);
// A power of ten a twentieth to a half of the distance (10 for 100, 0.1 for 1); always finite and
// positive: a distance of 0 or beyond float's range gives the smallest or largest step.
float AxisGridStep(float Distance);
// Coordinate moved to the nearest multiple of Step.
float SnapToStep(float Coordinate, float Step);
// 201 lines along x and 201 along z (804 vertices, a line list) Step apart, 200 steps long,
// centred on the multiple of Step nearest Centre.
TMesh2D AxisPlaneMesh(const TVector3& Centre, float Step, const TAxisGridColors& Colors);

// ------------------------------------------------------------------------------------- area guide

// Where the last drawn area guide put its handles, indexed by TAreaGuideType (agNone unused);
// "nowhere" (+Inf, +Inf) for a handle that was not drawn.
using TAreaGuidePositions = std::array<TVector2, agRot2 + 1>;
TAreaGuidePositions AreaGuideNowhere();

// A local point of the guide's rectangle on the screen: (x, y, 0, 1) x TM divided by w (not when w is
// exactly 0; +Inf when w is near 0).
TVector3 AreaGuideScreenPoint(const TMatrix4X4& TM, float X, float Y);

struct TAreaGuideLayout {
  // Handle centres on the screen; Drawn false: not drawn (sizing or rotation off, or a point that
  // is not finite), and Pos then (+Inf, +Inf, +Inf).
  struct THandle {
    TVector3 Pos;
    bool Drawn;
  };
  std::array<THandle, agRot2 + 1> Handles;
  // The visible part of each rotation stalk, between its anchor's and its handle's circles.
  struct TStalk {
    TVector2 From, To;
  };
  std::array<TStalk, 2> Stalks;  // for agRot1 and agRot2, valid when that handle is drawn
  TAreaGuidePositions Positions() const;
};
TAreaGuideLayout AreaGuideLayout(const TMatrix4X4& TM, const TSingleRect& Area, float CircleR, float HandleLength,
                                 bool AllowRotation, bool AllowSizing);

// The first handle, in enumeration order, whose position lies within R of Position; agNone when none.
TAreaGuideType AreaGuideHit(const TAreaGuidePositions& Positions, const TVector2& Position, float R);
