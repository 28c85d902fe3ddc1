// A seeded random sequence of edits keeps the segmented string whole: one record per code unit, and
// characters and words that cover the text. Natively with the rule-based segmenter, under Windows
// with Uniscribe.
#include "TextTestUtil.h"
#include "VelMultiByteString.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Every draw comes from one mt19937 seeded in the constructor, so the same seed and the same order
// of calls always give the same texts, positions and operations.
class TRandomText {
public:
  explicit TRandomText(std::uint32_t Seed) : fRandom(Seed) {}

  // Uniform over 0 to N - 1, so N must be at least 1; Below(4) yields 0, 1, 2 or 3.
  int Below(int N) { return std::uniform_int_distribution<int>(0, N - 1)(fRandom); }
  // Both ends are included: Between(-1, length + 2) can give positions one below and two above the
  // string's range.
  int Between(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(fRandom); }

  // Latin, digits, separators, brackets, blanks and line breaks, Hebrew, Arabic with its comma,
  // Hangul, a combining accent and a surrogate pair.
  std::u16string Text(int MaxPieces) {
    static const std::u16string pieces[] = {
        u"a", u"Hello", u" ", u"  ", u"1", u"234", u",", u".", u"...", u"(", u")", u"!", u"\r\n", u"\t", u"\n",
        u"\u05E9\u05DC\u05D5\u05DD", u"\u0645\u0631\u062D\u0628\u0627", u"\u060C", u"\uD55C\uAD6D", u"e\u0301",
        u"\U0001F600", u"\u0915\u093F", u"\u00AB", u"\u00BB"};
    std::u16string text;
    // Below(MaxPieces + 1) draws 0 to MaxPieces pieces, with repeats, so Text(3) may be empty or
    // up to three pieces long.
    for (int n = Below(MaxPieces + 1); n > 0; --n) text += pieces[Below(int(std::size(pieces)))];
    return text;
  }

  void Format(TVelMultiByteString& S) {
    // An empty string would make the position range 1 to 0, which uniform_int_distribution does
    // not allow.
    if (S.AnsiLength() == 0) return;
    // Positions run from 1 to AnsiLength; font sizes include zero and negatives, and the font name
    // may be empty.
    TPartialFontInfo* info = S.AnsiCharFontInfo(Between(1, S.AnsiLength()));
    switch (Below(4)) {
      case 0: info->SetFontSize(Between(-2, 40)); break;
      case 1: info->SetFontName(Below(2) ? u"Tahoma" : u""); break;
      case 2: info->SetFontStylesEnabled(TFontStyle::fsBold, Below(2)); break;
      default: info->Clear(); break;
    }
    S.WordUpdate();
  }

private:
  std::mt19937 fRandom;
};

TEST(VelMultiByteStringRandom, EditsKeepRecordsCharactersAndWordsInStep) {
  TRandomText random(20261214);
  TVelMultiByteString s, other;
  // Each step refills other with up to three pieces and one formatting change, then applies one of
  // eleven operations to s; op 10 reformats s.
  for (int step = 0; step < 1500; ++step) {
    other.SetText(random.Text(3));
    random.Format(other);
    const int length = s.AnsiLength();
    const int op = random.Below(11);
    switch (op) {
      case 0: s.SetText(random.Text(6), random.Between(-1, length + 2)); break;
      case 1: s.SetText(s.Text() + random.Text(2), random.Between(0, length + 4)); break;
      case 2:
        s.Insert(random.Between(-1, length + 2), &other, u"Tahoma", random.Between(0, 30), {1, 2, 3}, 0x80,
                 {4, 5, 6}, 0x40, TFontStyles{} + TFontStyle::fsItalic);
        break;
      case 3: s.Delete(random.Between(0, length + 1), random.Between(0, 6), false); break;
      case 4: s.Delete(random.Between(0, length + 1), random.Between(0, length + 1), true); break;
      case 5: s.Add(other); break;
      case 6: s.Add(random.Text(2)); break;
      // Cases 7 to 9 copy a word, characters or code units out of s into other and append that
      // back; indices may run one past the last.
      case 7: other.CopyWordFrom(&s, random.Between(0, s.WordCount() + 1)); s.Add(other); break;
      case 8: other.CopyCharFrom(&s, random.Between(0, s.TextLength() + 1), random.Between(0, 4)); s.Add(other); break;
      case 9: other.CopyAnsiFrom(&s, random.Between(0, length + 1), random.Between(0, 5)); s.Add(other); break;
      default: random.Format(s); break;
    }
    // Keeps s short by deleting AnsiLength - 40 units from position 1, e.g. 45 of 85.
    if (s.AnsiLength() > 80) s.Delete(1, s.AnsiLength() - 40, false);
    SCOPED_TRACE(testing::Message() << "step " << step << ", operation " << op << ": " << Utf8(s.Text()));
    ExpectSegmentationCoversText(s);
    ExpectSegmentationCoversText(other);
    // Stops at the first failure so the trace names the step and operation that broke the string.
    if (testing::Test::HasFailure()) return;
    if (step % 7 == 0) {
      TVelMultiByteString visual;
      visual.Assign(&s);
      EXPECT_TRUE(visual.IsSame(&s));
      // ReverseRTLWords on the copy must report true exactly when the text has right-to-left
      // characters.
      EXPECT_EQ(visual.ReverseRTLWords(), s.TextHasRTL());
      EXPECT_EQ(visual.WordCount(), s.WordCount());
    }
  }
}

}  // namespace
