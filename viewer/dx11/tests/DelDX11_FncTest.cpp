// The engine's portable routines: adapter and refresh-rate choice, viewport areas, projection
// through a viewport and line-plane intersection.
#include "DelDX11_Fnc.h"

#include <gtest/gtest.h>

namespace {

using Descriptions = std::vector<std::optional<std::u16string>>;

// Each row lists adapter descriptions in enumeration order, with std::nullopt standing for one
// whose description could not be read. The rows show several rules. Matching ignores case, as
// "gEfOrCe" shows. GeForce, Quadro and NVIDIA set IsNvidia, while Radeon is picked but leaves it
// false. The first matching adapter wins even when a later one is NVIDIA. With no match, or when
// selection is not asked for, the result is adapter 0. An empty list gives -1.
TEST(ChooseAdapter, TakesTheFirstHighPerformanceAdapterWhenAsked) {
  const struct {
    const char* name;
    Descriptions adapters;
    bool select;
    int index;
    bool nvidia;
  } cases[] = {
      {"none at all", {}, true, -1, false},
      {"none, not asked", {}, false, -1, false},
      {"integrated then GeForce", {u"Intel(R) UHD Graphics 630", u"NVIDIA gEfOrCe RTX 3060"}, true, 1, true},
      {"mixed-case GeForce alone", {u"Intel HD", u"Some GeForce card"}, true, 1, true},
      {"Quadro", {u"Basic Render Driver", u"quadro P2000"}, true, 1, true},
      {"Radeon is chosen but not NVIDIA", {u"Intel HD", u"AMD Radeon RX 6600"}, true, 1, false},
      {"first match wins", {u"Intel HD", u"AMD Radeon", u"NVIDIA T1000"}, true, 1, false},
      {"no match: adapter 0", {u"Intel HD", u"Microsoft Basic Render Driver"}, true, 0, false},
      {"not asked: adapter 0 even on NVIDIA", {u"NVIDIA GeForce GTX 1080"}, false, 0, false},
      {"unreadable description passed over", {u"Intel HD", std::nullopt, u"NVIDIA"}, true, 2, true},
      {"only unreadable ones", {std::nullopt, std::nullopt}, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TAdapterChoice choice = ChooseAdapter(c.adapters, c.select);
    EXPECT_EQ(choice.Index, c.index);
    EXPECT_EQ(choice.IsNvidia, c.nvidia);
  }
}

TEST(ChooseRefreshRate, FollowsTheLimitAmongModesOfTheBackBufferSize) {
  // hd60 has one 1280x720 mode and two 1920x1080 modes in the order 60000/1001 (59.94 Hz), then
  // 60/1. hd30 starts with a 30/1 mode of the same size.
  const std::vector<TDisplayModeRate> hd60 = {{1280, 720, 60, 1}, {1920, 1080, 60000, 1001}, {1920, 1080, 60, 1}};
  const std::vector<TDisplayModeRate> hd30 = {{1920, 1080, 30, 1}, {1920, 1080, 60000, 1001}, {1920, 1080, 60, 1}};
  // num0/den0 are the incoming values and num/den the expected results. Without a limit, a mode of
  // the back-buffer size resets the rate to 0/1. With no mode of that size, the incoming value is
  // kept. A limit of 30 over hd60 keeps the first 1920x1080 entry, 60000/1001. A limit of 75
  // yields 75/1.
  const struct {
    const char* name;
    std::vector<TDisplayModeRate> modes;
    int w, h, limit;
    std::uint32_t num0, den0, num, den;
  } cases[] = {
      {"no limit: 0/1 with any mode of the size", hd60, 1920, 1080, 0, 60, 1, 0, 1},
      {"no mode of the size keeps VSync's 60/1", hd60, 2560, 1440, 0, 60, 1, 60, 1},
      {"no mode of the size keeps 0/1", hd60, 2560, 1440, 0, 0, 1, 0, 1},
      {"limit below every rate: first entry of the size remains", hd60, 1920, 1080, 30, 0, 1, 60000, 1001},
      {"limit with a 30 Hz mode", hd30, 1920, 1080, 30, 0, 1, 30, 1},
      {"limit above the last rate: limit/1", hd60, 1920, 1080, 75, 0, 1, 75, 1},
      {"zero denominators are not inspected", {{1920, 1080, 60, 0}}, 1920, 1080, 30, 7, 1, 7, 1},
      {"negative limit counts as none", hd60, 1280, 720, -5, 60, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rate is an in/out pair, so each case seeds it first; cases whose expected output equals
    // the seed show that nothing was written.
    std::uint32_t num = c.num0, den = c.den0;
    ChooseRefreshRate(c.modes, c.w, c.h, c.limit, num, den);
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(den, c.den);
  }
}

// SetViewPortArea turns a Left/Top/Right/Bottom rectangle into origin and size: 740-100 gives a
// width of 640 and 410-50 a height of 360. The depth range is left as it was.
TEST(ViewPortArea, RoundTripsAndRefusesEmptyRectangles) {
  TDX11ViewPort viewport{0, 0, 1920, 1080, 0, 1};
  ASSERT_TRUE(SetViewPortArea(viewport, TRect{100, 50, 740, 410}));
  EXPECT_EQ(viewport.TopLeftX, 100);
  EXPECT_EQ(viewport.Width, 640);
  EXPECT_EQ(viewport.Height, 360);
  EXPECT_EQ(viewport.MaxDepth, 1);
  EXPECT_EQ(ViewPortArea(viewport), (TRect{100, 50, 740, 410}));
  // The three rectangles have zero width, zero height and a reversed horizontal span. Each is
  // refused and leaves the viewport unchanged, as the check after the loop shows.
  for (const TRect empty : {TRect{10, 10, 10, 20}, TRect{10, 20, 30, 20}, TRect{30, 0, 10, 5}})
    EXPECT_FALSE(SetViewPortArea(viewport, empty));
  EXPECT_EQ(ViewPortArea(viewport), (TRect{100, 50, 740, 410}));
}

TEST(ProjectVector3, OrthographicPixelsAndBack) {
  const TDX11ViewPort viewport{0, 0, 1920, 1080, 0, 1};
  const TMatrix4X4 proj = TMatrix4X4::CreateProjectionOrtho(1920, 1080, 1, 1000, true, true);
  const TMatrix4X4 view = TMatrix4X4::CreateTrans(0, 0, 1);
  // A world point at z = 0 lands on its own pixel position at depth 0.
  const TVector3 screen = ProjectVector3(TVector3::Create(100, 200, 0), viewport, proj, view, false);
  EXPECT_EQ(screen, TVector3::Create(100, 200, 0));
  // The final true runs the mapping backwards, from screen position to world point.
  const TVector3 back = ProjectVector3(screen, viewport, proj, view, true);
  EXPECT_EQ(back, TVector3::Create(100, 200, 0));
  // A viewport offset moves the pixels.
  const TDX11ViewPort moved{10, 20, 1920, 1080, 0, 1};
  // World origin maps to the viewport's top-left pixel, so the viewport offset (10, 20) appears
  // unchanged in the result.
  EXPECT_EQ(ProjectVector3(TVector3::Create(0, 0, 0), moved, proj, view, false), TVector3::Create(10, 20, 0));
}

// The plane is (a, b, c, d) for ax+by+cz+d = 0, so (0,0,1,0) is z = 0 and (0,1,0,-3) is y = 3. The
// fourth argument limits the hit to the segment P0..P1.
TEST(IntersectLinePlane, SegmentsRaysAndParallelLines) {
  // hit is seeded with 9s to reveal whether the call writes it.
  TVector3 hit = TVector3::Create(9, 9, 9);
  EXPECT_TRUE(IntersectLinePlane(TVector3::Create(0, 0, -1), TVector3::Create(0, 0, 1), TVector4::Create(0, 0, 1, 0),
                                 true, hit));
  EXPECT_EQ(hit, TVector3::Create(0, 0, 0));
  hit = TVector3::Create(9, 9, 9);
  EXPECT_FALSE(IntersectLinePlane(TVector3::Create(0, 0, -1), TVector3::Create(0, 0, -2), TVector4::Create(0, 0, 1, 0),
                                  false, hit));  // behind P0: t = -1
  // A negative t is rejected, yet the point is still written.
  EXPECT_EQ(hit, TVector3::Create(0, 0, 0));
  hit = TVector3::Create(9, 9, 9);
  EXPECT_FALSE(IntersectLinePlane(TVector3::Create(0, 0, -1), TVector3::Create(0, 1, 1), TVector4::Create(1, 0, 0, 0),
                                  false, hit));  // in the plane x = 0: parallel
  // In the parallel case hit keeps its seed, so nothing was written.
  EXPECT_EQ(hit, TVector3::Create(9, 9, 9));
  // Beyond P1: on the ray, not on the segment.
  EXPECT_TRUE(IntersectLinePlane(TVector3::Create(0, 0, 0), TVector3::Create(0, 1, 0), TVector4::Create(0, 1, 0, -3),
                                 false, hit));
  // From P0 at the origin towards y = 1, the plane y = 3 lies at t = 3. That is accepted for a ray
  // but refused for the segment on the next call.
  EXPECT_EQ(hit, TVector3::Create(0, 3, 0));
  EXPECT_FALSE(IntersectLinePlane(TVector3::Create(0, 0, 0), TVector3::Create(0, 1, 0), TVector4::Create(0, 1, 0, -3),
                                  true, hit));
}

}  // namespace
