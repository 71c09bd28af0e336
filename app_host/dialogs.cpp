/*
 * Shows the system's folder and file pickers and serves the two endpoints that open them. On
 * Windows a one-line Windows Forms script runs through PowerShell; on Linux zenity or kdialog runs
 * as a child process whose captured output is read back. Every tool prints one picked path per
 * line and nothing on cancel, so the callers read the results the same way. handleSelectNodeFiles
 * then widens the picked files to numbered page series, drops duplicates, turns PDFs into page
 * images in the target folder and describes everything else in place.
 */
#include "app_host/dialogs.h"

#include <set>

#include "app_host/host.h"
#include "app_host/local_files.h"
#include "app_host/pdf_convert.h"
#include "app_host/script_host.h"
#include "core/paths.h"
#include "core/platform/fs.h"
#include "core/platform/process.h"
#include "core/text.h"

namespace morvane::app_host {
namespace {

using platform::DialogTool;

// fileTitle and folderDescription title the dialogs for every tool. fileFilter uses the Windows
// Forms "label|patterns|label|patterns" form, while filterName and allName reuse its labels for
// the zenity and kdialog filters.
constexpr std::string_view fileTitle = "Vælg nodefil(er)";
constexpr std::string_view folderDescription = "ANGIV MAPPE";
constexpr std::string_view fileFilter =
    "Nodefiler (*.jpg;*.jpeg;*.png;*.bmp;*.gif;*.tif;*.tiff;*.pdf;*.svg)|"
    "*.jpg;*.jpeg;*.png;*.bmp;*.gif;*.tif;*.tiff;*.pdf;*.svg|Alle filer (*.*)|*.*";
constexpr std::string_view filterName = "Nodefiler (*.jpg;*.jpeg;*.png;*.bmp;*.gif;*.tif;*.tiff;*.pdf;*.svg)";
constexpr std::string_view allName = "Alle filer (*.*)";
// The same nine extensions as fileFilter, all lower-case letters, which linuxPatterns relies on to
// make the capitals by shifting each character.
constexpr const char* extensions[] = {"jpg", "jpeg", "png", "bmp", "gif", "tif", "tiff", "pdf", "svg"};

// Windows matches the filter without regard to letter case; the Linux
// dialogs match patterns as written, so the capitals are listed as well.
std::string linuxPatterns() {
  // Builds "*.jpg *.jpeg … *.svg" and then " *.JPG *.JPEG … *.SVG". The upper half always starts
  // with a space, so the two halves join into one space-separated list.
  std::string lower, upper;
  for (const char* e : extensions) {
    lower += std::string(lower.empty() ? "*." : " *.") + e;
    upper += " *.";
    for (const char* c = e; *c; ++c) upper += static_cast<char>(*c - 'a' + 'A');
  }
  return lower + upper;
}

// Owner form on top of everything, 1 by 1 pixel, so that the dialog comes
// up in front of the application window; UTF-8 output (without a byte order
// mark) so that Danish file names come through.
constexpr std::string_view ownerForm =
    "Add-Type -AssemblyName System.Windows.Forms; "
    "$owner = New-Object System.Windows.Forms.Form; $owner.TopMost = $true; "
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
    "$owner.Width = 1; $owner.Height = 1; $owner.Show(); ";

Result<std::string> runDialog(std::vector<std::string> command) {
  // An empty command comes from the default case of the command builders, for a tool that is
  // neither zenity nor kdialog.
  if (command.empty()) return fail("Kan ikke vise en dialog: installer zenity eller kdialog");
  platform::ProcessSpec spec{
      .program = command.front(),
      .args = std::vector<std::string>(command.begin() + 1, command.end()),
      .out = platform::Stream::Capture,
      .err = platform::Stream::Capture,
  };
  auto r = platform::run(spec);
  if (!r) return std::unexpected(r.error());
  // zenity and kdialog end with status 1 when the user cancels.
  if (r->status.exited && r->status.code == 1 && text::trimSpace(r->out).empty()) return std::string();
  // Any other failed run becomes an error holding the status description and the tool's standard
  // error text.
  if (!r->status.success()) return fail(r->status.describe() + " " + r->err);
  return std::string(text::trimSpace(r->out));
}

}  // namespace

// The selected path is printed only when the user presses OK, so a cancel leaves the output empty.
std::string folderDialogScript() {
  return std::string(ownerForm) +
         "$dialog = New-Object System.Windows.Forms.FolderBrowserDialog; $dialog.Description = " +
         psQuote(folderDescription) +
         "; $dialog.ShowNewFolderButton = $true; "
         "if ($dialog.ShowDialog($owner) -eq [System.Windows.Forms.DialogResult]::OK) "
         "{ Write-Output $dialog.SelectedPath }; $owner.Close()";
}

// Multiselect prints each chosen name on its own line. FilterIndex is 1-based in Windows Forms, so
// 1 selects the picture-and-PDF filter. dir is passed through psQuote like the other texts.
std::string fileDialogScript(std::string_view dir) {
  return std::string(ownerForm) +
         "$dialog = New-Object System.Windows.Forms.OpenFileDialog; $dialog.Title = " + psQuote(fileTitle) +
         "; $dialog.InitialDirectory = " + psQuote(dir) +
         "; $dialog.Multiselect = $true; $dialog.Filter = " + psQuote(fileFilter) +
         "; $dialog.FilterIndex = 1; "
         "if ($dialog.ShowDialog($owner) -eq [System.Windows.Forms.DialogResult]::OK) "
         "{ foreach ($name in $dialog.FileNames) { Write-Output $name } }; $owner.Close()";
}

// zenity takes the title joined to its flag, while kdialog takes it as the next argument.
std::vector<std::string> folderDialogCommand(DialogTool tool) {
  switch (tool) {
    case DialogTool::Zenity:
      return {"zenity", "--file-selection", "--directory", "--title=" + std::string(folderDescription)};
    case DialogTool::Kdialog:
      return {"kdialog", "--title", std::string(folderDescription), "--getexistingdirectory"};
    default:
      return {};
  }
}

std::vector<std::string> fileDialogCommand(DialogTool tool, std::string_view dir) {
  // zenity opens the folder itself when the name ends in a separator.
  std::string start(dir);
  // For example, "/home/u/Noder" becomes "/home/u/Noder/". An empty dir stays empty and adds no
  // separator. kdialog is given dir as it came.
  if (!start.empty() && !platform::isPathSeparator(start.back())) start += '/';
  switch (tool) {
    case DialogTool::Zenity:
      // A newline separator makes zenity's multiple selection come out one path per line, like the
      // other tools.
      return {"zenity",
              "--file-selection",
              "--title=" + std::string(fileTitle),
              "--multiple",
              "--separator=\n",
              "--filename=" + start,
              "--file-filter=" + std::string(filterName) + " | " + linuxPatterns(),
              "--file-filter=" + std::string(allName) + " | *"};
    case DialogTool::Kdialog:
      // kdialog reads its filter as "patterns|label" lines joined by newlines, and
      // --separate-output prints one chosen file per line.
      return {"kdialog",
              "--title",
              std::string(fileTitle),
              "--getopenfilename",
              std::string(dir),
              linuxPatterns() + "|" + std::string(filterName) + "\n*|" + std::string(allName),
              "--multiple",
              "--separate-output"};
    default:
      return {};
  }
}

Result<std::string> showFolderDialog(DialogTool tool) {
  if (tool == DialogTool::PowerShell) return powershell(folderDialogScript(), std::chrono::milliseconds(0));
  return runDialog(folderDialogCommand(tool));
}

Result<std::string> showFileDialog(DialogTool tool, std::string_view dir) {
  if (tool == DialogTool::PowerShell) return powershell(fileDialogScript(dir), std::chrono::milliseconds(0));
  return runDialog(fileDialogCommand(tool, dir));
}

void handleSelectFolder(DialogTool tool, const http::Request&, http::Response& res) {
  auto picked = showFolderDialog(tool);
  // A failed dialog is a 500. A cancel is not a failure and replies ok with an empty path.
  if (!picked) return sendErr(res, 500, picked.error().message);
  sendJSON(res, json::Map{{"ok", true}, {"path", *picked}});
}

void handleSelectNodeFiles(const Host& host, DialogTool tool, platform::PdfRenderer pdf, const http::Request& req,
                           http::Response& res) {
  // A missing or empty dir query falls back to the fixed start folder "D:\Noder".
  std::string dir = req.query("dir").value_or("");
  if (dir.empty()) dir = "D:\\Noder";
  const std::string targetQuery = req.query("target").value_or("");
  // The PDF pages go to baseFolder/"My notes" unless target is non-blank. An absolute target is
  // used as given, and a relative one is joined to baseFolder untrimmed.
  std::string target = paths::join(host.baseFolder, "My notes");
  if (!text::trimSpace(targetQuery).empty())
    target = paths::isAbsolute(targetQuery) ? targetQuery : paths::join(host.baseFolder, targetQuery);

  auto picked = showFileDialog(tool, dir);
  if (!picked) return sendErr(res, 500, picked.error().message);

  json::Array files;
  std::vector<std::string> errors;
  std::set<std::string> seen;
  // Duplicates are removed by lower-cased path. For example, if the user picks "Sang-01.jpg" and
  // "Sang-02.jpg" and both exist, expanding 01 already yields 02, so the later picked 02 is
  // skipped.
  for (const auto& path : expandSeries(outputLines(*picked))) {
    const std::string lower = text::toLower(path);
    if (!seen.insert(lower).second) continue;
    // Non-PDF files are only described by fileInfo, keeping their original path, and are not
    // copied.
    if (!lower.ends_with(".pdf")) {
      files.emplace_back(toJson(fileInfo(path)));
      continue;
    }
    auto pages = convertPDFToImages(path, target, pdf);
    // An empty page list carries no error, so errString falls back to the fixed text. The file is
    // then reported by name and left out of files.
    if (!pages || pages->empty()) {
      errors.push_back(paths::lastElement(path) + ": " +
                       errString(pages ? std::nullopt : std::optional(pages.error()), "PDF blev ikke konverteret"));
      continue;
    }
    for (const auto& page : *pages) files.emplace_back(toJson(page));
  }
  // Conversion failures do not change ok; they are listed under errors next to the files that
  // succeeded.
  sendJSON(res, json::Map{{"errors", json::strings(errors)}, {"files", std::move(files)}, {"ok", true}});
}

}  // namespace morvane::app_host
