/*
 * Turns a PDF into page images by trying converters in a fixed order until one yields pages, and
 * holds the rules those converters share. A conversion first takes a turn keyed by target folder
 * and output name; the turns live in one process-wide set guarded by a mutex, and a condition
 * variable wakes waiters when a key is freed. Converters name their output with safeBase, size
 * pages with renderWidth and write them through writePageJpeg or writePageFile, while external
 * ones gather results with collectGenerated.
 */
#include "app_host/pdf_convert.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>

#include "app_host/host.h"
#include "core/files.h"
#include "core/jpeg.h"
#include "core/paths.h"
#include "core/platform/fs.h"
#include "core/text.h"

namespace morvane::app_host {
namespace {

// Conversions that would write the same names into the same folder. Keys
// are lower-cased because Windows file names ignore letter case.
struct Turns {
  std::mutex lock;
  std::condition_variable freed;
  std::set<std::string> busy;
};

Turns& turns() {
  static Turns t;
  return t;
}

class Turn {
 public:
  explicit Turn(std::string key) : key_(std::move(key)) {
    Turns& t = turns();
    std::unique_lock l(t.lock);
    // Blocks with no time limit until no other Turn holds the key, then claims it; the key stays
    // held until this object is destroyed.
    t.freed.wait(l, [&] { return !t.busy.contains(key_); });
    t.busy.insert(key_);
  }
  ~Turn() {
    Turns& t = turns();
    {
      std::lock_guard l(t.lock);
      t.busy.erase(key_);
    }
    // All waiters share one condition variable whatever their key, so notify_one could wake a
    // thread waiting for another key and leave the right one asleep.
    t.freed.notify_all();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  std::string key_;
};

}  // namespace

Result<std::vector<FileInfo>> convertPDFToImages(const std::string& pdf, const std::string& folder,
                                                 platform::PdfRenderer first) {
  // The newline keeps folder and name apart in the key; the turn lasts until return, covering
  // every converter tried.
  Turn turn(text::toLower(paths::clean(folder)) + '\n' + text::toLower(safeBase(pdf)));
  struct Converter {
    Result<std::vector<FileInfo>> (*convert)(const std::string&, const std::string&);
    std::string_view fallback;
  };
  const Converter converters[] = {
      {first == platform::PdfRenderer::InProcess ? convertPDFInProcess : convertPDFWinRT,
       "WinRT PDF-rendering gav ingen sider"},
      {convertPDFWithPdftoppm, "pdftoppm ikke tilgængelig"},
      {convertPDFWithGhostscript, "Ghostscript ikke tilgængelig"},
      {convertPDFWithMagick, "ImageMagick ikke tilgængelig"},
  };
  std::string failures;
  for (const auto& c : converters) {
    auto pages = c.convert(pdf, folder);
    if (pages && !pages->empty()) return pages;
    if (!failures.empty()) failures += " | ";
    // A converter that succeeded with no pages has no error, so nullopt goes to errString along
    // with the fallback text; four failures read A | B | C | D.
    failures += errString(pages ? std::nullopt : std::optional(pages.error()), c.fallback);
  }
  return fail(failures);
}

std::string safeBase(std::string_view pdf) {
  std::string name = paths::lastElement(pdf);
  // Only the last extension goes: Song.v2.pdf gives Song.v2.
  if (auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  std::string out;
  bool inRun = false;
  for (char c : name) {
    const bool unsafe = std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    if (unsafe && !inRun) out += '_';
    if (!unsafe) out += c;
    inRun = unsafe;
  }
  return out;
}

int renderWidth(double pageWidth) {
  // nearbyint rounds in the default mode: to nearest, halves to even.
  const double w = std::max(1700.0, std::nearbyint(pageWidth * 3.2));
  return static_cast<int>(std::min(w, 3000.0));
}

std::vector<FileInfo> collectGenerated(const std::string& folder, const std::string& base) {
  std::vector<FileInfo> found;
  auto entries = platform::listDir(folder);
  if (!entries) return found;
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  std::ranges::sort(names);
  const std::string prefix = base + "-";
  std::set<std::string> seen;
  for (std::string_view suffix : {".jpg", ".jpeg", ".png"}) {
    for (const auto& name : names) {
      if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
      std::string path = paths::join(folder, name);
      if (path.find(".__pdf_tmp") != std::string::npos) continue;
      // Paths differing only in letter case count once, the first in sorted order kept.
      if (!seen.insert(text::toLower(path)).second) continue;
      found.push_back(fileInfo(path));
    }
  }
  std::ranges::sort(found, {}, &FileInfo::Name);
  return found;
}

Status writePageJpeg(const std::string& path, const image::View& pixels) {
  auto jpeg = image::encodeJpeg(pixels, pageJpegQuality);
  if (!jpeg) return std::unexpected(jpeg.error());
  return writePageFile(path, *jpeg);
}

Status writePageFile(const std::string& path, std::string_view jpeg) {
  (void)files::makeDirs(paths::folderOf(path));
  auto out = files::Replacement::begin(path, 0666);
  if (!out) return std::unexpected(out.error());
  if (auto s = out->file().writeAll(jpeg); !s) return s;
  return out->commit();
}

}  // namespace morvane::app_host
