// Raster images in memory: PNG decoding (libspng) and flattening onto
// white. JPEG encoding is in core/jpeg.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace morvane::image {

// 8 bits per channel, in this byte order.
enum class Pixels { Rgb, Bgr, Rgba };

std::size_t bytesPerPixel(Pixels p);

// Rows of pixels owned by someone else; stride is the distance between the
// starts of two rows in bytes.
struct View {
  const unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  Pixels pixels = Pixels::Rgb;
  // Rgb and Bgr only, may be null: each pixel's coverage (0 clear, 255
  // solid), a byte per pixel and `width` bytes per row; the pixels then count
  // as drawn over white. A renderer that draws onto a clear canvas hands it
  // out this way, and readers lay each row on white as they take it.
  const unsigned char* coverage = nullptr;
};

// An image that owns its rows, packed without padding.
struct Image {
  int width = 0;
  int height = 0;
  Pixels pixels = Pixels::Rgb;
  std::vector<unsigned char> data;

  View view() const;
};

// Decodes a PNG of any colour type and depth into straight (not
// premultiplied) RGBA. Images whose pixels would need more than 1 GiB are
// refused rather than allocated.
Result<Image> decodePng(std::string_view png);

// The image drawn over an opaque white canvas of its size with ordinary
// alpha blending (by its alpha or its coverage): transparent parts become
// white. Views without either come back as Rgb copies.
Image flattenOnWhite(const View& src);

// Row y of src the same way, into out (width * 3 bytes of Rgb).
void rowOnWhite(const View& src, int y, unsigned char* out);

}  // namespace morvane::image
