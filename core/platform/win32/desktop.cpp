/*
 * Windows dialogs and PDF pages both go through PowerShell.
 */
#include "core/platform/desktop.h"

namespace morvane::platform {

DialogTool dialogTool() { return DialogTool::PowerShell; }

PdfRenderer pdfRenderer() { return PdfRenderer::PowerShellWinRT; }

}  // namespace morvane::platform
