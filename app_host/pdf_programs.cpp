// The external converters: pdftoppm, Ghostscript and ImageMagick, found on
// the search path.
#include <initializer_list>

#include "app_host/pdf_convert.h"
#include "app_host/script_host.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/platform/desktop.h"
#include "core/platform/process.h"

namespace morvane::app_host {
namespace {

// The first of the names found on the search path, or the failure of the
// last search. Where programs carry no ".exe", each "x.exe" is followed by
// "x", so that Linux finds its own pdftoppm, gs and magick.
Result<std::string> findProgram(std::initializer_list<std::string_view> names) {
  Result<std::string> found = fail("no program to look for");
  for (std::string_view name : names) {
    std::vector<std::string> tries{std::string(name)};
    if (platform::programFileName("x") == "x" && name.ends_with(".exe"))
      tries.emplace_back(name.substr(0, name.size() - 4));
    for (const auto& t : tries)
      if ((found = platform::lookPath(t))) return found;
  }
  return found;
}

// Runs the converter and takes what it left in the folder.
Result<std::vector<FileInfo>> runConverter(const std::string& program, const std::vector<std::string>& args,
                                           const std::string& folder, const std::string& base,
                                           std::string_view noPages) {
  if (auto ran = runCmd(program, args, conversionLimit); !ran) return std::unexpected(ran.error());
  auto pages = collectGenerated(folder, base);
  if (pages.empty()) return fail(std::string(noPages));
  return pages;
}

}  // namespace

Result<std::vector<FileInfo>> convertPDFWithPdftoppm(const std::string& pdf, const std::string& folder) {
  auto program = findProgram({"pdftoppm.exe", "pdftoppm"});
  if (!program) return std::unexpected(program.error());
  (void)files::makeDirs(folder);
  const std::string base = safeBase(pdf);
  return runConverter(*program, {"-jpeg", "-r", "200", pdf, paths::join(folder, base)}, folder, base,
                      "pdftoppm gav ingen billedsider");
}

Result<std::vector<FileInfo>> convertPDFWithGhostscript(const std::string& pdf, const std::string& folder) {
  auto program = findProgram({"gswin64c.exe", "gswin32c.exe", "gs.exe"});
  if (!program) return fail("Ghostscript ikke fundet");
  (void)files::makeDirs(folder);
  const std::string base = safeBase(pdf);
  return runConverter(*program,
                      {"-dNOPAUSE", "-dBATCH", "-sDEVICE=jpeg", "-r200", "-dJPEGQ=92",
                       "-sOutputFile=" + paths::join(folder, base + "-%02d.jpg"), pdf},
                      folder, base, "Ghostscript gav ingen billedsider");
}

Result<std::vector<FileInfo>> convertPDFWithMagick(const std::string& pdf, const std::string& folder) {
  auto program = findProgram({"magick.exe", "magick"});
  if (!program) return std::unexpected(program.error());
  (void)files::makeDirs(folder);
  const std::string base = safeBase(pdf);
  return runConverter(*program, {"-density", "200", pdf, "-quality", "92", paths::join(folder, base + "-%02d.jpg")},
                      folder, base, "ImageMagick gav ingen billedsider");
}

}  // namespace morvane::app_host
