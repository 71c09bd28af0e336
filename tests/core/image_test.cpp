// PNG decoding, flattening onto white, and the JPEG the pages are saved as.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "core/image.h"
#include "core/jpeg.h"
#include "tests/support/documents.h"

namespace morvane::image {
namespace {

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

// The JPEG read back with libjpeg, as any viewer would.
Decoded readJpeg(const std::string& jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  Decoded d{static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), {}};
  d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = d.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * d.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return d;
}

// The segment that follows the marker, without its length field.
std::string segment(const std::string& jpeg, unsigned char marker) {
  for (std::size_t i = 2; i + 4 <= jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[i]) != 0xFF) break;
    const unsigned char m = static_cast<unsigned char>(jpeg[i + 1]);
    const std::size_t len = static_cast<std::size_t>(static_cast<unsigned char>(jpeg[i + 2])) << 8 |
                            static_cast<unsigned char>(jpeg[i + 3]);
    if (m == marker) return jpeg.substr(i + 4, len - 2);
    i += 2 + len;
  }
  return {};
}

TEST(Image, TransparencyBecomesWhiteAndOpaqueColoursStay) {
  struct Case {
    unsigned rgba;
    unsigned char r, g, b;
  } cases[] = {
      {0x00000000, 255, 255, 255},  // fully transparent black
      {0x10204080, 135, 143, 159},  // half transparent: blended with white
      {0x102040FF, 16, 32, 64},     // opaque
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rgba);
    auto png = decodePng(test::makePng(3, 2, c.rgba));
    ASSERT_TRUE(png) << png.error().message;
    EXPECT_EQ(png->width, 3);
    EXPECT_EQ(png->height, 2);
    Image flat = flattenOnWhite(png->view());
    ASSERT_EQ(flat.data.size(), 18u);
    EXPECT_EQ(flat.pixels, Pixels::Rgb);
    EXPECT_EQ(flat.data[15], c.r);
    EXPECT_EQ(flat.data[16], c.g);
    EXPECT_EQ(flat.data[17], c.b);
  }
}

// A canvas with coverage, as a renderer hands it out: runs of bare paper and
// solid ink (taken eight pixels at a time) around blended edges, in both
// byte orders, read the same by flattening and by the JPEG encoder.
TEST(Image, CoverageLaysTheCanvasOnWhite) {
  constexpr int width = 21;  // two runs of eight and a tail of five
  std::vector<unsigned char> coverage(width, 0), rgb(width * 3, 0), bgr(width * 3, 0);
  for (int x = 8; x < 16; ++x) coverage[x] = 255;  // ink
  coverage[17] = 128;                              // an edge in the tail
  coverage[3] = 1;                                 // a faint edge among paper
  for (int x = 0; x < width; ++x) {
    rgb[3 * x] = bgr[3 * x + 2] = 40;  // the ink colour, also under the paper
    rgb[3 * x + 1] = bgr[3 * x + 1] = 80;
    rgb[3 * x + 2] = bgr[3 * x] = 120;
  }
  auto over = [](int c, int a) { return (c * a + 255 * (255 - a) + 127) / 255; };
  for (auto [data, pixels] : {std::pair{rgb.data(), Pixels::Rgb}, std::pair{bgr.data(), Pixels::Bgr}}) {
    SCOPED_TRACE(pixels == Pixels::Rgb ? "rgb" : "bgr");
    const View canvas{data, width, 1, width * 3, pixels, coverage.data()};
    Image flat = flattenOnWhite(canvas);
    ASSERT_EQ(flat.data.size(), rgb.size());
    for (int x = 0; x < width; ++x) {
      SCOPED_TRACE(x);
      EXPECT_EQ(flat.data[3 * x], over(40, coverage[x]));
      EXPECT_EQ(flat.data[3 * x + 1], over(80, coverage[x]));
      EXPECT_EQ(flat.data[3 * x + 2], over(120, coverage[x]));
    }
    auto jpeg = encodeJpeg(canvas, 92);
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    Decoded back = readJpeg(*jpeg);
    ASSERT_EQ(back.width, width);
    EXPECT_GT(back.rgb[0], 240) << "paper";
    EXPECT_LT(back.rgb[3 * 12], 80) << "ink";
  }
}

TEST(Image, DamagedPngIsAnError) {
  std::string png = test::makePng(4, 4, 0xFF0000FF);
  EXPECT_FALSE(decodePng(png.substr(0, png.size() / 2)));
  EXPECT_FALSE(decodePng("not a png"));
}

TEST(Image, JpegIsBaselineQuality92With420Subsampling) {
  // A red and a blue half: BGR input must come out as the same colours.
  Image img{64, 16, Pixels::Bgr, {}};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool red = x < 32;
      img.data.insert(img.data.end(),
                      {static_cast<unsigned char>(red ? 0 : 255), 0, static_cast<unsigned char>(red ? 255 : 0)});
    }
  auto jpeg = encodeJpeg(img.view(), 92);
  ASSERT_TRUE(jpeg) << jpeg.error().message;

  // SOF0 (baseline): precision 8, 16 x 64, three components, Y sampled 2x2,
  // Cb and Cr 1x1.
  const std::string sof = segment(*jpeg, 0xC0);
  ASSERT_EQ(sof.size(), 15u);
  EXPECT_EQ(sof.substr(0, 6), std::string("\x08\x00\x10\x00\x40\x03", 6));
  EXPECT_EQ(static_cast<unsigned char>(sof[7]), 0x22);
  EXPECT_EQ(static_cast<unsigned char>(sof[10]), 0x11);
  EXPECT_EQ(static_cast<unsigned char>(sof[13]), 0x11);

  // The standard luminance table scaled for quality 92: (q * 16 + 50) / 100.
  const std::string dqt = segment(*jpeg, 0xDB);
  ASSERT_GE(dqt.size(), 65u);
  const int standardZigzag[] = {16, 11, 12, 14, 12, 10, 16, 14};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<unsigned char>(dqt[1 + i]), (standardZigzag[i] * 16 + 50) / 100);

  Decoded back = readJpeg(*jpeg);
  ASSERT_EQ(back.width, 64);
  ASSERT_EQ(back.height, 16);
  auto near = [](int a, int b) { return std::abs(a - b) <= 8; };
  EXPECT_TRUE(near(back.rgb[0], 255) && near(back.rgb[1], 0) && near(back.rgb[2], 0));
  const std::size_t blue = (8 * 64 + 60) * 3;
  EXPECT_TRUE(near(back.rgb[blue], 0) && near(back.rgb[blue + 1], 0) && near(back.rgb[blue + 2], 255));
}

// The file libjpeg makes when it converts and downsamples the pixels itself.
std::string libjpegsOwn(const Image& img, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(img.width);
  c.image_height = static_cast<JDIMENSION>(img.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.data.data() + c.next_scanline * img.width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// Sizes that leave partial blocks at the right and bottom edges, and pixels
// of every kind: runs of white paper, noise, and odd single white pixels.
TEST(Image, JpegIsByteForByteWhatLibjpegMakesOfThePixels) {
  unsigned seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245 + 12345) >> 16 & 0xFF; };
  for (auto [width, height] : {std::pair{1, 1}, {17, 9}, {37, 30}, {64, 48}, {333, 47}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    Image img{width, height, Pixels::Rgb, {}};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int k = 0; k < 3; ++k)
          img.data.push_back(static_cast<unsigned char>(x < width / 2 || next() < 40 ? 255 : next()));
    for (int quality : {92, 75}) {
      auto ours = encodeJpeg(img.view(), quality);
      ASSERT_TRUE(ours) << ours.error().message;
      EXPECT_TRUE(*ours == libjpegsOwn(img, quality)) << "quality " << quality;
    }
  }
}

TEST(Image, JpegInBandsIsTheSameFileAndNeedsEveryRow) {
  Image img{24, 40, Pixels::Rgb, {}};
  for (int i = 0; i < 24 * 40 * 3; ++i) img.data.push_back(static_cast<unsigned char>(i * 7));
  auto whole = encodeJpeg(img.view(), 92);
  ASSERT_TRUE(whole) << whole.error().message;

  auto band = [&](int top, int rows) {
    return View{img.data.data() + top * 24 * 3, 24, rows, 24 * 3, Pixels::Rgb};
  };
  auto jpeg = JpegStream::begin(24, 40, 92);
  ASSERT_TRUE(jpeg);
  for (int top : {0, 16, 32}) ASSERT_TRUE(jpeg->add(band(top, std::min(16, 40 - top))));
  auto banded = jpeg->finish();
  ASSERT_TRUE(banded) << banded.error().message;
  EXPECT_EQ(*banded, *whole);

  auto shortOne = JpegStream::begin(24, 40, 92);
  ASSERT_TRUE(shortOne->add(band(0, 16)));
  EXPECT_FALSE(shortOne->add(band(0, 32))) << "more rows than the image has";
  auto unfinished = shortOne->finish();
  ASSERT_FALSE(unfinished);
  EXPECT_EQ(unfinished.error().message, "jpeg: 16 of 40 rows given");
  EXPECT_FALSE(JpegStream::begin(0, 40, 92));
}

TEST(Image, JpegRefusesTransparentPixels) {
  Image img{1, 1, Pixels::Rgba, {0, 0, 0, 0}};
  EXPECT_FALSE(encodeJpeg(img.view(), 92));
}

}  // namespace
}  // namespace morvane::image
