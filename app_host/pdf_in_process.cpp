// The first converter on Linux: poppler inside the program, giving the same
// names and widths as the Windows renderer and its JPEG step, without the
// detour through PNG files.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "app_host/pdf_convert.h"
#include "core/files.h"
#include "core/jpeg.h"
#include "core/paths.h"
#include "core/platform/pdf.h"

namespace morvane::app_host {
namespace {

// Pages are drawn on several threads at once, each with a document of its
// own (a poppler document serves one thread). Each keeps a canvas of about
// 8 MB (a band of a page) and an encoder's few rows, so memory is no concern;
// the cores are, which bounds how many run at once.
constexpr unsigned maxRenderThreads = 4;

struct PageResult {
  bool saved = false;
  std::optional<Error> drawFailure;
};

// Draws and saves the pages the shared counter hands out.
void renderPages(const std::string& pdf, const std::string& folder, const std::string& base, std::atomic<int>& next,
                 std::vector<PageResult>& results) {
  auto doc = platform::PdfDocument::open(pdf);
  for (int i; (i = next.fetch_add(1)) < static_cast<int>(results.size());) {
    PageResult& r = results[static_cast<std::size_t>(i)];
    if (!doc) {
      r.drawFailure = doc.error();
      continue;
    }
    auto size = doc->pageSize(i);
    if (!size) {
      r.drawFailure = size.error();
      continue;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%02d", i + 1);
    const std::string jpeg = paths::join(folder, base + "-" + number + ".jpg");
    // Each band is encoded as it is drawn; a page that can't be encoded is
    // drawn all the same, since only a page that can't be drawn fails.
    std::optional<image::JpegStream> encoder;
    auto drawn = doc->render(i, renderWidth(size->width), [&](const platform::PageBand& band) {
      if (band.top == 0) {
        auto started = image::JpegStream::begin(band.pixels.width, band.pageHeight, pageJpegQuality);
        if (started) encoder.emplace(std::move(*started));
      }
      if (encoder && !encoder->add(band.pixels)) encoder.reset();
      return Status{};
    });
    if (!drawn) {
      r.drawFailure = drawn.error();
      continue;
    }
    if (!encoder) continue;
    auto bytes = encoder->finish();
    r.saved = bytes && writePageFile(jpeg, *bytes).has_value();
  }
}

}  // namespace

Result<std::vector<FileInfo>> convertPDFInProcess(const std::string& pdf, const std::string& folder) {
  (void)files::makeDirs(folder);
  const std::string base = safeBase(pdf);
  if (!files::exists(pdf)) return fail("PDF findes ikke: " + pdf);
  auto doc = platform::PdfDocument::open(pdf);
  if (!doc) return std::unexpected(doc.error());
  const int count = doc->pageCount();
  if (count < 1) return fail("PDF-filen har ingen sider.");

  std::vector<PageResult> results(static_cast<std::size_t>(count));
  std::atomic<int> next{0};
  const unsigned threads =
      std::clamp(std::min(std::thread::hardware_concurrency(), maxRenderThreads), 1u, static_cast<unsigned>(count));
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back([&] { renderPages(pdf, folder, base, next, results); });
    renderPages(pdf, folder, base, next, results);
  }

  // As on Windows, a page that can't be drawn fails the converter, while a
  // page that can't be saved is only left out.
  std::vector<FileInfo> pages;
  for (int i = 0; i < count; ++i) {
    const PageResult& r = results[static_cast<std::size_t>(i)];
    if (r.drawFailure) return std::unexpected(*r.drawFailure);
    char number[16];
    std::snprintf(number, sizeof number, "%02d", i + 1);
    if (r.saved) pages.push_back(fileInfo(paths::join(folder, base + "-" + number + ".jpg")));
  }
  if (pages.empty()) return fail("PDF blev ikke konverteret");
  std::ranges::sort(pages, {}, &FileInfo::Name);
  return pages;
}

}  // namespace morvane::app_host
