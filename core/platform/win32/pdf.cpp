// Windows renders PDF pages with its own renderer, which the app host drives
// through PowerShell; there is no renderer inside the program.
#include "core/platform/pdf.h"

namespace morvane::platform {

struct PdfDocument::Impl {};

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

Result<PdfDocument> PdfDocument::open(const std::string&) {
  return fail("rendering PDF pages in the program is not available on Windows");
}

int PdfDocument::pageCount() const { return 0; }

Result<PageSize> PdfDocument::pageSize(int) const { return fail("no PDF renderer"); }

Status PdfDocument::render(int, int, const std::function<Status(const PageBand&)>&) const {
  return fail("no PDF renderer");
}

}  // namespace morvane::platform
