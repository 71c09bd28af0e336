// Rendering the pages of a PDF inside the program (poppler on Linux; on
// Windows the app host renders through PowerShell instead, and open() fails).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/image.h"

namespace morvane::platform {

struct PageSize {
  // Device-independent pixels (1/96 inch), the unit in which the Windows PDF
  // renderer reports page sizes, after the page's own rotation.
  double width = 0;
  double height = 0;
};

// Rows [top, top + pixels.height) of a page pageHeight rows high.
struct PageBand {
  image::View pixels;
  int top = 0;
  int pageHeight = 0;
};

// An open PDF. Not shared between threads: each caller opens its own.
class PdfDocument {
 public:
  PdfDocument(PdfDocument&&) noexcept;
  PdfDocument& operator=(PdfDocument&&) noexcept;
  ~PdfDocument();

  static Result<PdfDocument> open(const std::string& path);

  int pageCount() const;
  Result<PageSize> pageSize(int index) const;
  // Renders page index (from 0) `width` pixels wide, the height following
  // the page's proportions, in bands from the top down, and hands each band
  // to use while its pixels are valid (over white, or as a canvas with
  // coverage that counts as such). A band is a few megabytes, so that whoever
  // takes it finds it still in the cache; a whole page would be 36.
  Status render(int index, int width, const std::function<Status(const PageBand&)>& use) const;

 private:
  struct Impl;
  explicit PdfDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::platform
