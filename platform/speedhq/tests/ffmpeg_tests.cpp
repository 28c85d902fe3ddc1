// libavcodec as the independent check: it reads what we write, we read what it writes.
#include <gtest/gtest.h>
#include <speedhq/speedhq.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ffmpeg_codec.h"
#include "test_util.h"

namespace speedhq {
namespace {

using test::PlanarFrame;

// Picks the fourcc constant that matches the chroma layout, for libavcodec's decoder.
std::uint32_t fourcc_of(Chroma c) { return c == Chroma::yuv420 ? fourcc_shq0 : fourcc_shq2; }

// Builds a new single-threaded libavcodec decoder for each frame, so no state carries between
// calls. A refused frame is a test failure and returns zeroed planes.
PlanarFrame ffmpeg_decode(std::span<const std::uint8_t> frame, Chroma chroma, int w, int h) {
  test::FfmpegDecoder decoder(fourcc_of(chroma), w, h);
  PlanarFrame out(w, h, chroma);
  EXPECT_TRUE(decoder.decode(frame, out));
  return out;
}

PlanarFrame our_decode(std::span<const std::uint8_t> frame, Chroma chroma, int w, int h) {
  PlanarFrame out(w, h, chroma);
  EXPECT_EQ(decode_planar(frame, chroma, w, h, out.planes()), Result::ok);
  return out;
}

struct Picture {
  int width, height;
  Chroma chroma;
};
// Pictures cover both chroma layouts and several sizes, including a width of 208, a multiple of 16
// that is not a multiple of 32.
const Picture pictures[] = {{640, 360, Chroma::yuv422}, {640, 360, Chroma::yuv420}, {1920, 540, Chroma::yuv422},
                            {720, 576, Chroma::yuv420}, {208, 100, Chroma::yuv422}};
const int qscales[] = {2, 4, 8, 16, 31};  // "-q:v" (2 is its finest), quality bytes 96 down to 38

TEST(SpeedhqVsFfmpeg, WeDecodeFfmpegFramesAsWellAsFfmpeg) {
  for (const Picture& p : pictures) {
    const auto uyvy = test::make_uyvy(p.width, p.height, 21);
    const PlanarFrame source = test::planes_of_uyvy(uyvy, p.width, p.height, p.chroma);
    for (int q : qscales) {
      test::FfmpegEncoder encoder(p.chroma, p.width, p.height, q);
      const auto frame = encoder.encode(source);
      FrameInfo info;
      ASSERT_EQ(parse_header(frame, info), Result::ok);
      // The header's quality byte follows 100 - 2 * qscale, e.g. q 8 gives 84.
      EXPECT_EQ(info.quality, 100 - 2 * q);
      const PlanarFrame theirs = ffmpeg_decode(frame, p.chroma, p.width, p.height);
      const PlanarFrame ours = our_decode(frame, p.chroma, p.width, p.height);
      const double ours_db = test::psnr(source, ours), theirs_db = test::psnr(source, theirs);
      // Our decoder may fall at most 0.5 dB short of libavcodec against the source, and the two
      // decodes must agree to at least 40 dB.
      EXPECT_GE(ours_db, theirs_db - 0.5) << p.width << "x" << p.height << " q " << q;
      EXPECT_GE(test::psnr(ours, theirs), 40) << p.width << "x" << p.height << " q " << q;
    }
  }
}

// The same through Debian's command-line tool: one frame of raw planes in, the raw SpeedHQ frame out.
TEST(SpeedhqVsFfmpeg, FramesOfTheFfmpegCommandDecode) {
  namespace fs = std::filesystem;
  // A directory named after the process id keeps concurrent runs apart.
  const fs::path dir = fs::temp_directory_path() / ("speedhq_cli_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const int w = 320, h = 240;
  for (Chroma chroma : {Chroma::yuv422, Chroma::yuv420}) {
    const auto uyvy = test::make_uyvy(w, h, 25);
    const PlanarFrame source = test::planes_of_uyvy(uyvy, w, h, chroma);
    {
      std::ofstream raw(dir / "in.yuv", std::ios::binary);
      for (const auto* plane : {&source.y, &source.cb, &source.cr})
        raw.write(reinterpret_cast<const char*>(plane->data()), std::streamsize(plane->size()));
    }
    // One raw planar 320x240 frame goes in, and -f rawvideo writes the bare SpeedHQ frame with no
    // container, so parse_header can read the file directly.
    const std::string command = std::string("ffmpeg -loglevel error -y -f rawvideo -pix_fmt ") +
                                (chroma == Chroma::yuv420 ? "yuv420p" : "yuv422p") + " -s 320x240 -i '" +
                                (dir / "in.yuv").string() + "' -frames:v 1 -c:v speedhq -q:v 6 -f rawvideo '" +
                                (dir / "out.shq").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(dir / "out.shq", std::ios::binary);
    const std::vector<std::uint8_t> frame{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    FrameInfo info;
    ASSERT_EQ(parse_header(frame, info), Result::ok);
    // -q:v 6 gives 100 - 2 * 6 = 88.
    EXPECT_EQ(info.quality, 88);
    EXPECT_GE(test::psnr(source, our_decode(frame, chroma, w, h)), 35);
  }
  fs::remove_all(dir);
}

// For each qscale, our encoder gets the quality byte libavcodec would write, 100 - 2 * q.
// libavcodec must then decode our frame at least as close to the source as its own frame at that
// qscale.
TEST(SpeedhqVsFfmpeg, FfmpegDecodesOurFramesAtLeastAsWellAsItsOwn) {
  for (const Picture& p : pictures) {
    const auto uyvy = test::make_uyvy(p.width, p.height, 22);
    const PlanarFrame source = test::planes_of_uyvy(uyvy, p.width, p.height, p.chroma);
    for (int q : qscales) {
      test::FfmpegEncoder encoder(p.chroma, p.width, p.height, q);
      const double theirs_db = test::psnr(source, ffmpeg_decode(encoder.encode(source), p.chroma, p.width, p.height));
      std::vector<std::uint8_t> frame;
      ASSERT_EQ(encode_uyvy(uyvy.data(), p.width * 2, p.width, p.height, {100 - 2 * q, p.chroma}, frame), Result::ok);
      const PlanarFrame decoded = ffmpeg_decode(frame, p.chroma, p.width, p.height);
      EXPECT_GE(test::psnr(source, decoded), theirs_db) << p.width << "x" << p.height << " q " << q;
      // Our decoder and libavcodec must agree on our frames to at least 50 dB.
      EXPECT_GE(test::psnr(decoded, our_decode(frame, p.chroma, p.width, p.height)), 50);
    }
  }
}

// Two-field frames at 720x486 have 243 rows per field. They must decode alike in both decoders and
// stay close to field-built reference planes.
TEST(SpeedhqVsFfmpeg, TwoFieldFramesDecodeAlike) {
  for (Chroma chroma : {Chroma::yuv422, Chroma::yuv420}) {
    const int w = 720, h = 486;
    const auto uyvy = test::make_uyvy(w, h, 23);
    std::vector<std::uint8_t> frame;
    ASSERT_EQ(encode_uyvy(uyvy.data(), w * 2, w, h, {90, chroma, true}, frame), Result::ok);
    const PlanarFrame ours = our_decode(frame, chroma, w, h);
    EXPECT_GE(test::psnr(ffmpeg_decode(frame, chroma, w, h), ours), 50);
    EXPECT_GE(test::psnr(test::planes_of_uyvy(uyvy, w, h, chroma, true), ours), 35);
  }
}

// Frames assembled from encode_core jobs with trimmed slices, at 1, 2 and 4 cores, must decode
// alike in libavcodec and in ours and stay within 30 dB of the source.
TEST(SpeedhqVsFfmpeg, CameraFramesWithTrimmedSlicesDecodeInBoth) {
  struct Case {
    Chroma chroma;
    int width, height, cores, quality;
  };
  for (const Case c : {Case{Chroma::yuv422, 1920, 540, 4, 70}, Case{Chroma::yuv422, 1920, 1080, 2, 95},
                       Case{Chroma::yuv422, 640, 360, 1, 50}, Case{Chroma::yuv420, 1280, 720, 4, 85},
                       Case{Chroma::yuv420, 320, 180, 1, 99}}) {
    const auto uyvy = test::make_uyvy(c.width, c.height, 24);
    const PlanarFrame planes = test::planes_of_uyvy(uyvy, c.width, c.height, c.chroma);
    const test::Capture capture = test::capture_of(uyvy, planes);
    // No overflow pointer is passed, so a frame over budget shows up only as the empty result
    // checked next.
    const auto frame = test::camera_frame(capture.job, c.quality, c.cores);
    ASSERT_FALSE(frame.empty());
    const PlanarFrame ours = our_decode(frame, c.chroma, c.width, c.height);
    EXPECT_GE(test::psnr(ffmpeg_decode(frame, c.chroma, c.width, c.height), ours), 50) << c.width << " " << c.cores;
    EXPECT_GE(test::psnr(planes, ours), 30);
  }
}

}  // namespace
}  // namespace speedhq
