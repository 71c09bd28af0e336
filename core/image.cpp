#include "core/image.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <spng.h>

namespace morvane::image {
namespace {

constexpr std::size_t maxDecodedBytes = std::size_t{1} << 30;

std::unexpected<Error> spngError(std::string_view what, int code) {
  return fail("png: " + std::string(what) + ": " + spng_strerror(code));
}

// c (three channels) drawn with coverage a over white, rounded to nearest.
inline void blendOnWhite(unsigned char* c, unsigned a) {
  for (int k = 0; k < 3; ++k) c[k] = static_cast<unsigned char>((c[k] * a + 255 * (255 - a) + 127) / 255);
}

inline std::uint64_t eightAt(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Pixels [from, to) of an Rgb or Bgr row s, as Rgb, into out.
void copyAsRgb(Pixels pixels, const unsigned char* s, unsigned char* out, int from, int to) {
  if (pixels == Pixels::Rgb) {
    std::memcpy(out + 3 * from, s + 3 * from, 3 * static_cast<std::size_t>(to - from));
    return;
  }
  for (int x = from; x < to; ++x) {
    out[3 * x] = s[3 * x + 2];
    out[3 * x + 1] = s[3 * x + 1];
    out[3 * x + 2] = s[3 * x];
  }
}

}  // namespace

std::size_t bytesPerPixel(Pixels p) { return p == Pixels::Rgba ? 4 : 3; }

View Image::view() const {
  return View{data.data(), width, height, static_cast<std::size_t>(width) * bytesPerPixel(pixels), pixels};
}

Result<Image> decodePng(std::string_view png) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return fail("png: out of memory");
  // Ancillary chunks are not needed here; their memory is capped all the same.
  spng_set_chunk_limits(ctx.get(), 1 << 20, 1 << 24);
  if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size())) return spngError("read", rc);
  spng_ihdr ihdr;
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return spngError("header", rc);
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return spngError("size", rc);
  if (size > maxDecodedBytes) return fail("png: image too large");
  Image img{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), Pixels::Rgba, {}};
  img.data.resize(size);
  if (int rc = spng_decode_image(ctx.get(), img.data.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return spngError("decode", rc);
  return img;
}

// Rendered pages are mostly bare paper and solid ink, so runs of either
// coverage are taken eight pixels at a time: paper is written white without
// reading its colour, ink is copied, and only the edges are blended.
void rowOnWhite(const View& src, int y, unsigned char* out) {
  const unsigned char* s = src.data + static_cast<std::size_t>(y) * src.stride;
  const int width = src.width;
  if (src.pixels == Pixels::Rgba) {
    for (int x = 0; x < width; ++x) {
      std::memcpy(out + 3 * x, s + 4 * x, 3);
      blendOnWhite(out + 3 * x, s[4 * x + 3]);
    }
    return;
  }
  if (!src.coverage) return copyAsRgb(src.pixels, s, out, 0, width);
  const unsigned char* a = src.coverage + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  for (int x = 0; x < width;) {
    const int paper = x;
    while (x + 8 <= width && eightAt(a + x) == 0) x += 8;
    std::memset(out + 3 * paper, 0xff, 3 * static_cast<std::size_t>(x - paper));
    const int ink = x;
    while (x + 8 <= width && eightAt(a + x) == ~std::uint64_t{0}) x += 8;
    const int edge = std::min(x + 8, width);
    copyAsRgb(src.pixels, s, out, ink, edge);
    for (; x < edge; ++x) blendOnWhite(out + 3 * x, a[x]);
  }
}

Image flattenOnWhite(const View& src) {
  Image out{src.width, src.height, Pixels::Rgb, {}};
  const std::size_t rowBytes = static_cast<std::size_t>(src.width) * 3;
  out.data.resize(rowBytes * static_cast<std::size_t>(src.height));
  for (int y = 0; y < src.height; ++y) rowOnWhite(src, y, out.data.data() + rowBytes * static_cast<std::size_t>(y));
  return out;
}

}  // namespace morvane::image
