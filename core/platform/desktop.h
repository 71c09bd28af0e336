// How this platform shows the app host's file dialogs and renders PDF pages
// first. The app host's handlers take these as parameters, so that tests on
// either platform can drive every branch.
#pragma once

#include <string_view>

namespace morvane::platform {

enum class DialogTool {
  PowerShell,  // Windows Forms dialogs through powershell.exe
  Zenity,      // zenity --file-selection
  Kdialog,     // kdialog --getopenfilename / --getexistingdirectory
  None,        // nothing that can show a dialog
};

enum class PdfRenderer {
  PowerShellWinRT,  // the Windows PDF renderer, driven by a PowerShell script
  InProcess,        // poppler, inside the program (see core/platform/pdf.h)
};

// Windows: PowerShell. Linux: zenity when it is on PATH, else kdialog, else
// None; looked up at each call, so a tool installed while the program runs
// is found.
DialogTool dialogTool();


// Windows: PowerShellWinRT. Linux: InProcess.
PdfRenderer pdfRenderer();

}  // namespace morvane::platform
