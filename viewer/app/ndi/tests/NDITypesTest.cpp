/*
 * Checks TNDISource and the NDI record wrappers through their visible behaviour: emptiness and
 * equality, the tab-separated text form, the host and port split from the URL, the length-prefixed
 * stream form, the runtime record view, and the defaults that Initialize writes. Each test builds
 * its sources through Src, so the name and URL are set directly, and then compares the results
 * with literal expectations.
 */
#include "../NDI_Types.h"

#include <gtest/gtest.h>


namespace {

// Sets both texts directly with no parsing, so each case starts from a known name and URL.
TNDISource Src(const char* Name, const char* Url) { return TNDISource{Name, Url}; }

}  // namespace

TEST(NDISource, EmptinessAndEqualityFollowTheUrlAndBothTexts) {
  // Emptiness rests on the URL alone: a name without a URL is empty, and a URL without a name is
  // not.
  EXPECT_TRUE(Src("CAM", "").IsEmpty());
  EXPECT_FALSE(Src("", "10.0.0.1:5961").IsEmpty());
  EXPECT_NE(Src("CAM", "10.0.0.1:5961"), Src("CAM", "10.0.0.1:5962"));
  // Names are compared case by case, so "CAM" and "cam" differ.
  EXPECT_NE(Src("CAM", "h:1"), Src("cam", "h:1"));
  EXPECT_EQ(Src("CAM", "h:1"), Src("CAM", "h:1"));
}

TEST(NDISource, TextFormSplitsAtTabs) {
  struct Case {
    std::u16string Text;
    bool Ok;
    std::string Name, Url;
  } cases[] = {
      {u"CAM 1\t192.168.1.20:5961", true, "CAM 1", "192.168.1.20:5961"},
      {u"CAM 1\t192.168.1.20:5961\textra", true, "CAM 1", "192.168.1.20:5961"},
      {u"\th:1", true, "", "h:1"},
      {u"no tab at all", false, "", ""},
      {u"", false, "", ""},
  };
  for (const Case& c : cases) {
    // Each case starts from non-empty texts, so a failed load shows whether it clears them; the
    // failing rows expect both texts empty.
    TNDISource s = Src("old", "old:1");
    EXPECT_EQ(s.LoadFromString(c.Text), c.Ok);
    EXPECT_EQ(s.Name, c.Name);
    EXPECT_EQ(s.Url, c.Url);
  }
  EXPECT_EQ(Src("CAM 1", "h:1").ToString(), u"CAM 1\th:1");
}

TEST(NDISource, HostAndPortOfTheUrl) {
  struct Case {
    const char* Url;
    std::u16string IP, Port;
  } cases[] = {
      {"192.168.1.20:5961", u"192.168.1.20", u"5961"},
      {"camera.local", u"camera.local", u""},
      {"h:1:2", u"h", u"1"},
      {"", u"", u""},
  };
  for (const Case& c : cases) {
    // The split is at the first colon, so "h:1:2" gives host "h" and port "1"; with no colon the
    // whole URL is the host.
    EXPECT_EQ(Src("n", c.Url).GetIP(), c.IP) << c.Url;
    EXPECT_EQ(Src("n", c.Url).GetPort(), c.Port) << c.Url;
  }
}

TEST(NDISource, StreamFormRoundTripsAndRefusesAShortStream) {
  TMemoryStream stream;
  ASSERT_TRUE(Src("", "10.0.0.1:5961").SaveToStream(&stream));
  // The name's length 0 as four little-endian bytes, then the URL's length 13 and its 13
  // characters, with no terminator.
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 13, 0, 0, 0, '1', '0', '.', '0', '.', '0', '.',
                                         '1', ':', '5', '9', '6', '1'};
  EXPECT_EQ(stream.Bytes(), expected);
  stream.SetPosition(0);
  TNDISource back = Src("x", "y");
  ASSERT_TRUE(back.LoadFromStream(&stream));
  EXPECT_EQ(back, Src("", "10.0.0.1:5961"));

  // Without its last three bytes the URL is shorter than its prefix says: the load fails and
  // leaves the source empty.
  TMemoryStream truncated(std::vector<uint8_t>(expected.begin(), expected.end() - 3));
  EXPECT_FALSE(back.LoadFromStream(&truncated));
  EXPECT_TRUE(back.IsEmpty());
  EXPECT_FALSE(back.LoadFromStream(nullptr));
  EXPECT_FALSE(back.SaveToStream(nullptr));
}

TEST(NDISource, RuntimeRecordPointsAtTheTextsOrIsNull) {
  const TNDISource s = Src("CAM", "");
  const TNDIlib_source r = s.Src();
  EXPECT_STREQ(r.p_ndi_name, "CAM");
  // An empty URL reaches the runtime as null, not as an empty string.
  EXPECT_EQ(r.p_url_address, nullptr);
  EXPECT_TRUE(r.IsEmpty());
  TNDISource back;
  back.Init(TNDIlib_source{"Caf\xC3\xA9", nullptr});  // UTF-8 from the runtime
  EXPECT_EQ(NDITextFromAnsi(back.Name), u"Caf\u00E9");   // kept in the system code page
  EXPECT_EQ(back.Url, "");
}

TEST(NDIRecords, InitializeSetsTheRuntimeDefaults) {
  TNDIlib_recv_create_v3 recv;
  recv.p_ndi_recv_name = "x";
  // Initialize overwrites fields set before it: the receiver name set above comes back null.
  recv.Initialize(NDIlib_recv_bandwidth_lowest);
  EXPECT_TRUE(recv.source_to_connect_to.IsEmpty());
  EXPECT_EQ(recv.color_format, NDIlib_recv_color_format_UYVY_BGRA);
  EXPECT_EQ(recv.bandwidth, 0);
  EXPECT_TRUE(recv.allow_video_fields);
  EXPECT_EQ(recv.p_ndi_recv_name, nullptr);

  TNDIlib_video_frame_v2 video;
  video.xres = 5;
  video.Initialize();
  EXPECT_EQ(video.xres, 0);
  EXPECT_EQ(video.FourCC, NDIlib_FourCC_type_UYVY);
  EXPECT_EQ(video.frame_rate_N, 30000);
  EXPECT_EQ(video.frame_rate_D, 1001);
  EXPECT_EQ(video.frame_format_type, NDIlib_frame_format_type_progressive);
  EXPECT_EQ(video.timecode, NDIlib_send_timecode_synthesize);
}
