#pragma once
// Text tests that measure: the fixed-width canvas (every unit a box of the font size, outline r on
// each side) and the rule-based segmenter, the same under every platform.
#include "TextCanvas.h"
#include "TextSegmenter.h"

#include <gtest/gtest.h>

class FixedWidthTextTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetTextCanvasFactory([](TBitmap& B) { return std::make_unique<TFixedWidthTextCanvas>(B); });
    SetTextSegmenterFactory(CreateRuleTextSegmenter);
  }
  void TearDown() override {
    SetTextSegmenterFactory(nullptr);
    SetTextCanvasFactory(nullptr);
  }
};
