#include "core/image.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <spng.h>

namespace morvane::image {
namespace {

constexpr std::size_t maxDecodedBytes = std::size_t{1} << 30;

std::unexpected<Error> spngError(std::string_view what, int code) {
  return fail("png: " + std::string(what) + ": " + spng_strerror(code));
}

// libjpeg reports fatal errors through error_exit, which must not return.
// It jumps back to encodeRows, whose frame holds nothing with a destructor.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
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

// Row y of src, as Rgb over white, into out (width * 3 bytes). Rendered
// pages are mostly bare paper and solid ink, so runs of either coverage are
// taken eight pixels at a time: paper is written white without reading its
// colour, ink is copied, and only the edges are blended.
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

Image flattenOnWhite(const View& src) {
  Image out{src.width, src.height, Pixels::Rgb, {}};
  const std::size_t rowBytes = static_cast<std::size_t>(src.width) * 3;
  out.data.resize(rowBytes * static_cast<std::size_t>(src.height));
  for (int y = 0; y < src.height; ++y) rowOnWhite(src, y, out.data.data() + rowBytes * static_cast<std::size_t>(y));
  return out;
}

Result<std::string> encodeJpeg(const View& src, int quality) {
  auto jpeg = JpegStream::begin(src.width, src.height, quality);
  if (!jpeg) return std::unexpected(jpeg.error());
  if (auto added = jpeg->add(src); !added) return std::unexpected(added.error());
  return jpeg->finish();
}

namespace {

// Each libjpeg call runs under its own error jump, in a function whose frame
// holds nothing with a destructor.
bool startCompress(jpeg_compress_struct& c, JpegErrors& errors, unsigned char** out, unsigned long* outSize, int width,
                   int height, int quality) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, out, outSize);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults are baseline, 4:2:0 in YCbCr, and standard Huffman tables.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  return true;
}

// Rgb rows without coverage go to libjpeg as they are; others are laid on
// white into the row buffer first.
bool compressRows(jpeg_compress_struct& c, JpegErrors& errors, unsigned char* rowBuffer, const View& rows) {
  if (setjmp(errors.jump)) return false;
  const bool asTheyAre = rows.pixels == Pixels::Rgb && !rows.coverage;
  for (int y = 0; y < rows.height; ++y) {
    JSAMPROW row = rowBuffer;
    if (asTheyAre)
      row = const_cast<JSAMPROW>(rows.data + static_cast<std::size_t>(y) * rows.stride);
    else
      rowOnWhite(rows, y, row);
    jpeg_write_scanlines(&c, &row, 1);
  }
  return true;
}

bool finishCompress(jpeg_compress_struct& c, JpegErrors& errors) {
  if (setjmp(errors.jump)) return false;
  jpeg_finish_compress(&c);
  return true;
}

}  // namespace

struct JpegStream::State {
  jpeg_compress_struct cinfo{};
  JpegErrors errors{};
  unsigned char* buffer = nullptr;  // the compressed bytes, malloc'ed by libjpeg
  unsigned long size = 0;
  std::vector<unsigned char> row;  // a row laid on white, when rows need that
  bool broken = false;

  State() {
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpegErrorExit;
  }
  // Also right for a structure that libjpeg never set up.
  ~State() {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
  std::unexpected<Error> failure() const { return fail(std::string("jpeg: ") + errors.message); }
};

JpegStream::JpegStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
JpegStream::JpegStream(JpegStream&&) noexcept = default;
JpegStream& JpegStream::operator=(JpegStream&&) noexcept = default;
JpegStream::~JpegStream() = default;

Result<JpegStream> JpegStream::begin(int width, int height, int quality) {
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    return fail("jpeg: image size out of range");
  auto state = std::make_unique<State>();
  state->row.resize(static_cast<std::size_t>(width) * 3);
  if (!startCompress(state->cinfo, state->errors, &state->buffer, &state->size, width, height, quality))
    return state->failure();
  return JpegStream(std::move(state));
}

Status JpegStream::add(const View& rows) {
  State& s = *state_;
  if (rows.pixels == Pixels::Rgba) return fail("jpeg: the image must be opaque");
  if (s.broken) return s.failure();
  if (rows.width != static_cast<int>(s.cinfo.image_width) || rows.height < 0 ||
      static_cast<unsigned>(rows.height) > s.cinfo.image_height - s.cinfo.next_scanline)
    return fail("jpeg: rows outside the image");
  if (!compressRows(s.cinfo, s.errors, s.row.data(), rows)) {
    s.broken = true;
    return s.failure();
  }
  return {};
}

Result<std::string> JpegStream::finish() {
  State& s = *state_;
  if (s.broken) return s.failure();
  if (s.cinfo.next_scanline != s.cinfo.image_height)
    return fail("jpeg: " + std::to_string(s.cinfo.next_scanline) + " of " + std::to_string(s.cinfo.image_height) +
                " rows given");
  if (!finishCompress(s.cinfo, s.errors)) {
    s.broken = true;
    return s.failure();
  }
  return std::string(reinterpret_cast<const char*>(s.buffer), s.size);
}

}  // namespace morvane::image
