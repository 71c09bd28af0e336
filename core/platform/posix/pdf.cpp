// PDF pages rendered by poppler (its C++ interface, Splash backend).
#include "core/platform/pdf.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace morvane::platform {
namespace {

// Points (1/72 inch), poppler's unit, to the 1/96 inch the Windows renderer
// reports, so that both platforms pick the same pixel widths for a page.
constexpr double dipsPerPoint = 96.0 / 72.0;

void quiet(const std::string&, void*) {}

// poppler writes its complaints about damaged files to standard error;
// the caller gets a failure of its own instead.
void silencePoppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });
}

bool turnedSideways(const poppler::page& p) {
  auto o = p.orientation();
  return o == poppler::page::landscape || o == poppler::page::seascape;
}

}  // namespace

struct PdfDocument::Impl {
  std::unique_ptr<poppler::document> doc;
  std::string path;

  Result<std::unique_ptr<poppler::page>> page(int index) const {
    if (index < 0 || index >= doc->pages()) return fail("PDF page " + std::to_string(index + 1) + " does not exist");
    std::unique_ptr<poppler::page> p(doc->create_page(index));
    if (!p) return fail("PDF page " + std::to_string(index + 1) + " cannot be read: " + path);
    return p;
  }
};

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

Result<PdfDocument> PdfDocument::open(const std::string& path) {
  silencePoppler();
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) return fail("PDF cannot be read: " + path);
  if (doc->is_locked()) return fail("PDF is protected by a password: " + path);
  return PdfDocument(std::make_unique<Impl>(Impl{std::move(doc), path}));
}

int PdfDocument::pageCount() const { return impl_->doc->pages(); }

Result<PageSize> PdfDocument::pageSize(int index) const {
  auto p = impl_->page(index);
  if (!p) return std::unexpected(p.error());
  const poppler::rectf box = (*p)->page_rect();
  PageSize size{box.width() * dipsPerPoint, box.height() * dipsPerPoint};
  if (turnedSideways(**p)) std::swap(size.width, size.height);
  return size;
}

Status PdfDocument::render(int index, int width, const std::function<Status(const image::View&)>& use) const {
  auto p = impl_->page(index);
  if (!p) return std::unexpected(p.error());
  poppler::rectf box = (*p)->page_rect();
  double w = box.width(), h = box.height();
  if (turnedSideways(**p)) std::swap(w, h);
  if (!(w > 0) || !(h > 0) || width <= 0) return fail("PDF page " + std::to_string(index + 1) + " has no size");
  const double dpi = width * 72.0 / w;
  const int height = std::max(1, static_cast<int>(std::lround(h * width / w)));

  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_paper_color(0xffffffff);
  renderer.set_image_format(poppler::image::format_bgr24);
  poppler::image img = renderer.render_page(p->get(), dpi, dpi, 0, 0, width, height);
  if (!img.is_valid() || img.width() != width || img.height() != height)
    return fail("PDF page " + std::to_string(index + 1) + " cannot be rendered: " + impl_->path);
  return use(image::View{reinterpret_cast<const unsigned char*>(img.const_data()), img.width(), img.height(),
                         static_cast<std::size_t>(img.bytes_per_row()), image::Pixels::Bgr});
}

}  // namespace morvane::platform
