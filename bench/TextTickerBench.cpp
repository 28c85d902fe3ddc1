// A long one-line ticker: what one frame of it costs and what laying its line out costs, as the line
// grows from 500 to 32000 characters. The text objects measure on the fixed-width canvas the tests
// use and segment with the rule-based segmenter, so the figures are the object's own work. A timed
// run printing one line per case: build/native/bin/bench_text_ticker [chars ...] (by default 500,
// 2000, 8000 and 32000 characters)
#include "TextCanvas.h"
#include "TextObject.h"
#include "TextSegmenter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int ClipWidth = 400;
constexpr int MeasuredFrames = 300, WarmUpFrames = 100;
constexpr int MeasuredLayouts = 25;

// Words from a small vocabulary in a fixed pseudo-random order: every length starts with the same
// words, so the frames of every case show the same ones.
std::u16string TickerText(size_t Chars) {
  static const char16_t* const Words[] = {u"camera", u"preset", u"zoom",   u"tally", u"focus",  u"record",
                                          u"studio", u"live",   u"news",   u"sport", u"weather", u"traffic",
                                          u"red",    u"green",  u"blue",   u"pan",   u"tilt",    u"iris",
                                          u"gain",   u"white",  u"shutter", u"frame", u"source",  u"stream"};
  constexpr size_t WordCount = sizeof Words / sizeof Words[0];
  std::uint32_t Seed = 12345;
  std::u16string Text;
  while (Text.size() < Chars) {
    Seed = Seed * 1103515245u + 12345u;
    Text += Words[(Seed >> 16) % WordCount];
    Text += u' ';
  }
  Text.resize(Chars);
  return Text;
}

double Milliseconds(std::chrono::steady_clock::duration D) {
  return std::chrono::duration<double, std::milli>(D).count();
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

template <class TWork>
double MedianMs(int Runs, TWork Work) {
  std::vector<double> Times;
  for (int I = 0; I < Runs; ++I) {
    const auto Start = std::chrono::steady_clock::now();
    Work();
    Times.push_back(Milliseconds(std::chrono::steady_clock::now() - Start));
  }
  return Median(Times);
}

void RunCase(size_t Chars) {
  TTextObject T(nullptr);
  T.SetScroll(TTextScrollType::taToLeft);
  T.SetText(TickerText(Chars));
  const int Height = T.GetLineHeight();
  T.SetArea(TRect{0, 0, ClipWidth, Height});
  auto Layout = [&] { T.AreaUpdate(false, ClipWidth, Height, ClipWidth, Height); };
  Layout();
  const TRect Clip{0, 0, ClipWidth, Height};
  auto Frame = [&](int Step) {
    T.Scrolling(Step, Clip);
    T.Render(nullptr, false, Clip, false, 1);
  };
  // Into the line, so that the clip is full of words whose glyphs are made.
  for (int I = 0; I < WarmUpFrames; ++I) Frame(10);
  const double FrameMs = MedianMs(MeasuredFrames, [&] { Frame(2); });
  std::printf("ticker %zu chars: %.4f ms per frame\n", Chars, FrameMs);
  std::fflush(stdout);
  const double LayoutMs = MedianMs(MeasuredLayouts, Layout);
  std::printf("layout %zu chars: %.4f ms\n", Chars, LayoutMs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  SetTextCanvasFactory([](TBitmap& B) { return std::make_unique<TFixedWidthTextCanvas>(B); });
  SetTextSegmenterFactory(CreateRuleTextSegmenter);
  std::vector<size_t> Cases;
  for (int I = 1; I < argc; ++I) Cases.push_back(size_t(std::max(1L, std::strtol(argv[I], nullptr, 10))));
  if (Cases.empty()) Cases = {500, 2000, 8000, 32000};
  for (size_t Chars : Cases) RunCase(Chars);
  SetTextSegmenterFactory(nullptr);
  SetTextCanvasFactory(nullptr);
  return 0;
}
