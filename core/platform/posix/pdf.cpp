// PDF pages rendered by poppler's Splash rasteriser, the one pdftoppm uses.
// Its core interface, rather than the C++ wrapper, lets one document keep a
// single canvas for all its pages, draw them in bands and hand out the rows
// without a copy: a page of sheet music is 9 megapixels, and fresh buffers
// of that size, or passes over them from memory rather than the cache, cost
// more than drawing the page does.
#include "core/platform/pdf.h"

#include <poppler/Error.h>
#include <poppler/GlobalParams.h>
#include <poppler/PDFDoc.h>
#include <poppler/SplashOutputDev.h>
#include <poppler/goo/GooString.h>
#include <poppler/splash/SplashBitmap.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace morvane::platform {
namespace {

// Points (1/72 inch), poppler's unit, to the 1/96 inch the Windows renderer
// reports, so that both platforms pick the same pixel widths for a page.
constexpr double dipsPerPoint = 96.0 / 72.0;

// poppler writes its complaints about damaged files to standard error;
// the caller gets a failure of its own instead.
void quiet(ErrorCategory, Goffset, const char*) {}

void startPoppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(quiet);
  });
}

bool turnedSideways(int rotate) { return rotate == 90 || rotate == 270; }

}  // namespace

struct PdfDocument::Impl {
  std::unique_ptr<PDFDoc> doc;
  std::string path;
  // Made on the first render; keeps its bitmap while the page size stays.
  std::unique_ptr<SplashOutputDev> out;

  Status check(int index) const {
    if (index < 0 || index >= doc->getNumPages())
      return fail("PDF page " + std::to_string(index + 1) + " does not exist");
    if (!doc->getPage(index + 1)) return fail("PDF page " + std::to_string(index + 1) + " cannot be read: " + path);
    return {};
  }

  // The crop box in points, after the page's own rotation.
  std::pair<double, double> size(int index) const {
    double w = doc->getPageCropWidth(index + 1), h = doc->getPageCropHeight(index + 1);
    if (turnedSideways(doc->getPageRotate(index + 1))) std::swap(w, h);
    return {w, h};
  }
};

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

Result<PdfDocument> PdfDocument::open(const std::string& path) {
  startPoppler();
  auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
  if (!doc->isOk()) {
    if (doc->getErrorCode() == errEncrypted) return fail("PDF is protected by a password: " + path);
    return fail("PDF cannot be read: " + path);
  }
  return PdfDocument(std::make_unique<Impl>(Impl{std::move(doc), path, nullptr}));
}

int PdfDocument::pageCount() const { return impl_->doc->getNumPages(); }

Result<PageSize> PdfDocument::pageSize(int index) const {
  if (auto s = impl_->check(index); !s) return std::unexpected(s.error());
  auto [w, h] = impl_->size(index);
  return PageSize{w * dipsPerPoint, h * dipsPerPoint};
}

Status PdfDocument::render(int index, int width, const std::function<Status(const PageBand&)>& use) const {
  if (auto s = impl_->check(index); !s) return s;
  auto [w, h] = impl_->size(index);
  if (!(w > 0) || !(h > 0) || width <= 0) return fail("PDF page " + std::to_string(index + 1) + " has no size");
  const double dpi = width * 72.0 / w;
  const int height = std::max(1, static_cast<int>(std::lround(h * width / w)));
  // About 8 MB of canvas (colour and coverage) per band, in whole JPEG rows
  // of blocks. Splash gives the same pixels in bands as in one piece.
  const int bandRows = std::clamp((8 << 20) / (4 * width) / 16 * 16, 16, height);

  if (!impl_->out) {
    // No paper colour: the canvas keeps its coverage, and whoever reads the
    // band lays it on white as it goes (one pass over the pixels, not two).
    impl_->out = std::make_unique<SplashOutputDev>(splashModeRGB8, 4, false, nullptr);
    impl_->out->setFontAntialias(true);
    impl_->out->setVectorAntialias(true);
    impl_->out->setFreeTypeHinting(false, false);
    impl_->out->startDoc(impl_->doc.get());
  }
  for (int top = 0; top < height; top += bandRows) {
    const int rows = std::min(bandRows, height - top);
    // The crop box, in the page's own rotation, cut to width x height pixels.
    impl_->doc->displayPageSlice(impl_->out.get(), index + 1, dpi, dpi, 0, false, true, false, 0, top, width, rows);
    SplashBitmap* bitmap = impl_->out->getBitmap();
    if (!bitmap || !bitmap->getAlphaPtr() || bitmap->getWidth() != width || bitmap->getHeight() != rows)
      return fail("PDF page " + std::to_string(index + 1) + " cannot be rendered: " + impl_->path);
    const image::View pixels{
        bitmap->getDataPtr(), width, rows, static_cast<std::size_t>(bitmap->getRowSize()), image::Pixels::Rgb,
        bitmap->getAlphaPtr()};
    if (auto s = use(PageBand{pixels, top, height}); !s) return s;
  }
  return {};
}

}  // namespace morvane::platform
