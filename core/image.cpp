#include "core/image.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <csetjmp>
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

// Kept apart from encodeJpeg so that the longjmp target's frame owns only
// plain data: the compressed bytes come back in a malloc'ed buffer.
bool encodeRows(const View& src, int quality, unsigned char** out, unsigned long* outSize, JpegErrors& errors) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpegErrorExit;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = static_cast<JDIMENSION>(src.width);
  cinfo.image_height = static_cast<JDIMENSION>(src.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = src.pixels == Pixels::Bgr ? JCS_EXT_BGR : JCS_RGB;
  // The defaults are baseline, 4:2:0 in YCbCr, and standard Huffman tables.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(src.data + cinfo.next_scanline * src.stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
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
  out.data.resize(static_cast<std::size_t>(src.width) * static_cast<std::size_t>(src.height) * 3);
  unsigned char* d = out.data.data();
  for (int y = 0; y < src.height; ++y) {
    const unsigned char* s = src.data + static_cast<std::size_t>(y) * src.stride;
    for (int x = 0; x < src.width; ++x, d += 3) {
      switch (src.pixels) {
        case Pixels::Rgb:
          std::memcpy(d, s + 3 * x, 3);
          break;
        case Pixels::Bgr:
          d[0] = s[3 * x + 2];
          d[1] = s[3 * x + 1];
          d[2] = s[3 * x];
          break;
        case Pixels::Rgba: {
          const unsigned a = s[4 * x + 3];
          for (int c = 0; c < 3; ++c)
            d[c] = static_cast<unsigned char>((s[4 * x + c] * a + 255 * (255 - a) + 127) / 255);
          break;
        }
      }
    }
  }
  return out;
}

Result<std::string> encodeJpeg(const View& src, int quality) {
  if (src.pixels == Pixels::Rgba) return fail("jpeg: the image must be opaque");
  if (src.width <= 0 || src.height <= 0 || src.width > JPEG_MAX_DIMENSION || src.height > JPEG_MAX_DIMENSION)
    return fail("jpeg: image size out of range");
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  JpegErrors errors{};
  const bool ok = encodeRows(src, quality, &buffer, &size, errors);
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, std::free);
  if (!ok) return fail(std::string("jpeg: ") + errors.message);
  return std::string(reinterpret_cast<const char*>(buffer), size);
}

}  // namespace morvane::image
