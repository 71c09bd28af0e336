#include "core/jpeg.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace morvane::image {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return.
// It jumps back to the function that made the call (see startCompress).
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

inline std::uint64_t eightAt(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// libjpeg's own conversion and 4:2:0 downsampling, done here so that the
// grey of a page of music (bare paper, ink, and the shades between) costs
// little more than a copy: the file is the same byte for byte as when
// libjpeg converts the pixels itself.
constexpr int fix(double x) { return static_cast<int>(x * 65536 + 0.5); }
constexpr int half = 1 << 15;
constexpr int chromaOffset = 128 << 16;

// An Rgb row to full-size Y, Cb and Cr rows, the last column repeated out to
// fullWidth as libjpeg pads the right edge.
void toYCbCr(const unsigned char* rgb, int width, int fullWidth, unsigned char* y, unsigned char* cb,
             unsigned char* cr) {
  constexpr std::uint64_t ones = ~std::uint64_t{0};
  auto white = [&](int x) {
    const unsigned char* p = rgb + 3 * x;
    return (eightAt(p) & eightAt(p + 8) & eightAt(p + 16)) == ones;
  };
  for (int x = 0; x < width;) {
    const int paper = x;
    while (x + 8 <= width && white(x)) x += 8;
    if (x > paper) {
      const auto run = static_cast<std::size_t>(x - paper);
      std::memset(y + paper, 255, run);
      std::memset(cb + paper, 128, run);
      std::memset(cr + paper, 128, run);
      if (x == width) break;
    }
    // Grey, black ink included, has no colour: its luminance is its level
    // and both chroma are 128 (the weights add up to one).
    const int end = std::min(x + 8, width);
    bool grey = true;
    for (int i = x; i < end; ++i) grey &= rgb[3 * i] == rgb[3 * i + 1] && rgb[3 * i + 1] == rgb[3 * i + 2];
    if (grey) {
      for (int i = x; i < end; ++i) y[i] = rgb[3 * i];
      std::memset(cb + x, 128, static_cast<std::size_t>(end - x));
      std::memset(cr + x, 128, static_cast<std::size_t>(end - x));
      x = end;
      continue;
    }
    for (; x < end; ++x) {
      const int r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
      y[x] = static_cast<unsigned char>((fix(0.299) * r + fix(0.587) * g + fix(0.114) * b + half) >> 16);
      cb[x] = static_cast<unsigned char>(
          (-fix(0.16874) * r - fix(0.33126) * g + fix(0.5) * b + chromaOffset + half - 1) >> 16);
      cr[x] = static_cast<unsigned char>(
          (fix(0.5) * r - fix(0.41869) * g - fix(0.08131) * b + chromaOffset + half - 1) >> 16);
    }
  }
  const auto pad = static_cast<std::size_t>(fullWidth - width);
  std::memset(y + width, y[width - 1], pad);
  std::memset(cb + width, cb[width - 1], pad);
  std::memset(cr + width, cr[width - 1], pad);
}

// Two full-size rows to one of half the width: each 2x2 square averaged,
// rounding up and down in turn as libjpeg does.
void downsample(const unsigned char* top, const unsigned char* bottom, int fullWidth, unsigned char* out) {
  constexpr std::uint64_t neutral = 0x8080808080808080;  // no colour: white, grey or black
  auto plain = [&](int x) {
    const unsigned char* t = top + 2 * x;
    const unsigned char* b = bottom + 2 * x;
    return eightAt(t) == neutral && eightAt(t + 8) == neutral && eightAt(b) == neutral && eightAt(b + 8) == neutral;
  };
  // fullWidth is whole blocks of 16, so squares come in runs of eight.
  const int width = fullWidth / 2;
  for (int x = 0; x < width;) {
    const int run = x;
    while (x < width && plain(x)) x += 8;
    std::memset(out + run, 128, static_cast<std::size_t>(x - run));
    if (x == width) break;
    int bias = 1;  // x is even, so the turn starts over
    for (const int end = x + 8; x < end; ++x, bias ^= 3)
      out[x] =
          static_cast<unsigned char>((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + bias) >> 2);
  }
}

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
  // The planes come from toYCbCr and downsample, below.
  c.raw_data_in = TRUE;
  jpeg_start_compress(&c, TRUE);
  return true;
}

// One row group of planes: 16 rows of luminance and 8 of each chroma.
bool compressPlanes(jpeg_compress_struct& c, JpegErrors& errors, JSAMPARRAY planes[3]) {
  if (setjmp(errors.jump)) return false;
  jpeg_write_raw_data(&c, planes, 16);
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
  bool broken = false;
  int given = 0;  // rows added so far

  // The row group being filled: full-size rows are as wide as whole 16x16
  // blocks of the image, chroma rows half that.
  int fullWidth = 0;
  int pending = 0;                            // rows of the group filled so far
  std::vector<unsigned char> rgb;             // a row laid on white, when rows need that
  std::vector<unsigned char> luma;            // 16 rows
  std::vector<unsigned char> fullCb, fullCr;  // the 2 full-size rows of a pair
  std::vector<unsigned char> cb, cr;          // 8 rows each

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

  unsigned char* lumaRow(int i) { return luma.data() + static_cast<std::size_t>(i) * fullWidth; }
  unsigned char* chromaRow(std::vector<unsigned char>& plane, int i) {
    return plane.data() + static_cast<std::size_t>(i) * (fullWidth / 2);
  }

  void add(const unsigned char* row, int width) {
    const int pair = pending & 1;
    unsigned char* pairCb = fullCb.data() + static_cast<std::size_t>(pair) * fullWidth;
    unsigned char* pairCr = fullCr.data() + static_cast<std::size_t>(pair) * fullWidth;
    toYCbCr(row, width, fullWidth, lumaRow(pending), pairCb, pairCr);
    if (pair == 1) {
      downsample(fullCb.data(), pairCb, fullWidth, chromaRow(cb, pending / 2));
      downsample(fullCr.data(), pairCr, fullWidth, chromaRow(cr, pending / 2));
    }
    ++pending;
  }

  // A short last group is filled out as libjpeg does: the last row repeated
  // to make a pair, then the last row of each plane repeated.
  void fillOut() {
    if (pending & 1) {
      std::memcpy(lumaRow(pending), lumaRow(pending - 1), fullWidth);
      downsample(fullCb.data(), fullCb.data(), fullWidth, chromaRow(cb, pending / 2));
      downsample(fullCr.data(), fullCr.data(), fullWidth, chromaRow(cr, pending / 2));
      ++pending;
    }
    for (int i = pending; i < 16; ++i) std::memcpy(lumaRow(i), lumaRow(pending - 1), fullWidth);
    for (int i = pending / 2; i < 8; ++i) {
      std::memcpy(chromaRow(cb, i), chromaRow(cb, pending / 2 - 1), fullWidth / 2);
      std::memcpy(chromaRow(cr, i), chromaRow(cr, pending / 2 - 1), fullWidth / 2);
    }
    pending = 16;
  }

  bool flush() {
    JSAMPROW lumaRows[16], cbRows[8], crRows[8];
    for (int i = 0; i < 16; ++i) lumaRows[i] = lumaRow(i);
    for (int i = 0; i < 8; ++i) {
      cbRows[i] = chromaRow(cb, i);
      crRows[i] = chromaRow(cr, i);
    }
    JSAMPARRAY planes[3] = {lumaRows, cbRows, crRows};
    pending = 0;
    return compressPlanes(cinfo, errors, planes);
  }
};

JpegStream::JpegStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
JpegStream::JpegStream(JpegStream&&) noexcept = default;
JpegStream& JpegStream::operator=(JpegStream&&) noexcept = default;
JpegStream::~JpegStream() = default;

Result<JpegStream> JpegStream::begin(int width, int height, int quality) {
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    return fail("jpeg: image size out of range");
  auto state = std::make_unique<State>();
  const int fullWidth = (width + 15) / 16 * 16;
  state->fullWidth = fullWidth;
  state->rgb.resize(static_cast<std::size_t>(width) * 3);
  state->luma.resize(static_cast<std::size_t>(fullWidth) * 16);
  state->fullCb.resize(static_cast<std::size_t>(fullWidth) * 2);
  state->fullCr.resize(static_cast<std::size_t>(fullWidth) * 2);
  state->cb.resize(static_cast<std::size_t>(fullWidth / 2) * 8);
  state->cr.resize(static_cast<std::size_t>(fullWidth / 2) * 8);
  if (!startCompress(state->cinfo, state->errors, &state->buffer, &state->size, width, height, quality))
    return state->failure();
  return JpegStream(std::move(state));
}

Status JpegStream::add(const View& rows) {
  State& s = *state_;
  if (rows.pixels == Pixels::Rgba) return fail("jpeg: the image must be opaque");
  if (s.broken) return s.failure();
  if (rows.width != static_cast<int>(s.cinfo.image_width) || rows.height < 0 ||
      rows.height > static_cast<int>(s.cinfo.image_height) - s.given)
    return fail("jpeg: rows outside the image");
  const bool asTheyAre = rows.pixels == Pixels::Rgb && !rows.coverage;
  for (int y = 0; y < rows.height; ++y) {
    const unsigned char* row = s.rgb.data();
    if (asTheyAre)
      row = rows.data + static_cast<std::size_t>(y) * rows.stride;
    else
      rowOnWhite(rows, y, s.rgb.data());
    s.add(row, rows.width);
    ++s.given;
    if (s.pending == 16 && !s.flush()) {
      s.broken = true;
      return s.failure();
    }
  }
  return {};
}

Result<std::string> JpegStream::finish() {
  State& s = *state_;
  if (s.broken) return s.failure();
  if (s.given != static_cast<int>(s.cinfo.image_height))
    return fail("jpeg: " + std::to_string(s.given) + " of " + std::to_string(s.cinfo.image_height) + " rows given");
  if (s.pending > 0) s.fillOut();
  if ((s.pending == 16 && !s.flush()) || !finishCompress(s.cinfo, s.errors)) {
    s.broken = true;
    return s.failure();
  }
  return std::string(reinterpret_cast<const char*>(s.buffer), s.size);
}

Result<std::string> encodeJpeg(const View& src, int quality) {
  auto jpeg = JpegStream::begin(src.width, src.height, quality);
  if (!jpeg) return std::unexpected(jpeg.error());
  if (auto added = jpeg->add(src); !added) return std::unexpected(added.error());
  return jpeg->finish();
}

}  // namespace morvane::image
