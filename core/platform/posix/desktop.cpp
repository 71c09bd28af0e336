/*
 * On Linux, picks the dialog tool by looking up zenity, then kdialog, on PATH at every call; PDFs
 * always render in process.
 */
#include "core/platform/desktop.h"

#include "core/platform/process.h"

namespace morvane::platform {

DialogTool dialogTool() {
  if (lookPath("zenity")) return DialogTool::Zenity;
  if (lookPath("kdialog")) return DialogTool::Kdialog;
  return DialogTool::None;
}

PdfRenderer pdfRenderer() { return PdfRenderer::InProcess; }

}  // namespace morvane::platform
