#include "core/platform/desktop.h"

namespace morvane::platform {

DialogTool dialogTool() { return DialogTool::PowerShell; }

std::string_view programSuffix() { return ".exe"; }

PdfRenderer pdfRenderer() { return PdfRenderer::PowerShellWinRT; }

}  // namespace morvane::platform
