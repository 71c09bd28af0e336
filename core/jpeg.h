// Baseline JPEG encoding (libjpeg-turbo) of the images of core/image.h.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "core/image.h"

namespace morvane::image {

// A baseline JPEG of an opaque image (Rgb or Bgr, with or without coverage;
// Rgba is refused): the standard luminance and chrominance tables scaled by
// the usual quality rule (quality 1..100), chroma subsampled 4:2:0, standard
// Huffman tables.
Result<std::string> encodeJpeg(const View& src, int quality);

// The same JPEG, fed in bands of rows from the top down, for images drawn
// in pieces: each band can be encoded while it is still in the cache.
class JpegStream {
 public:
  static Result<JpegStream> begin(int width, int height, int quality);
  JpegStream(JpegStream&&) noexcept;
  JpegStream& operator=(JpegStream&&) noexcept;
  ~JpegStream();

  // The next rows: a view as wide as the image, opaque as for encodeJpeg.
  Status add(const View& rows);
  // The finished file, once every row has been added.
  Result<std::string> finish();

 private:
  struct State;
  explicit JpegStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace morvane::image
