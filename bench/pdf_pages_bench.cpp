// Pages per second of the first PDF converter on Linux (poppler inside the
// app host) and of the pdftoppm converter, on a 12-page A4 PDF of
// sheet-music-like vector pages. Both write their JPEGs into a temporary
// folder, as a conversion for the front end does.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "app_host/pdf_convert.h"
#include "app_host/script_host.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/platform/process.h"
#include "tests/support/documents.h"

namespace {

using namespace morvane;

constexpr int pageCount = 12;

struct Workspace {
  std::string dir, pdf, out;

  Workspace() {
    dir = files::makeTempDir({}, "morvane-bench-*").value_or("");
    pdf = paths::join(dir, "Tolv sider.pdf");
    out = paths::join(dir, "sider");
    std::vector<test::PdfPage> pages(pageCount, test::PdfPage{595, 842, 0, 10});
    if (dir.empty() || !files::replace(pdf, test::makePdf(pages))) std::fprintf(stderr, "no temporary folder\n");
  }
  ~Workspace() { (void)files::removeAll(dir); }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

// Pages per second, and megapixels per second since the converters draw
// pages at different sizes: the in-process one at the Windows renderer's
// width (2539 by 3593 pixels for A4), pdftoppm at 200 dots per inch (1654).
void count(benchmark::State& state, double pagePixels) {
  state.counters["pages/s"] = benchmark::Counter(pageCount, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["Mpixel/s"] =
      benchmark::Counter(pageCount * pagePixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void convertWith(benchmark::State& state,
                 Result<std::vector<app_host::FileInfo>> (*convert)(const std::string&, const std::string&),
                 double pagePixels) {
  const Workspace& w = workspace();
  for (auto _ : state) {
    auto pages = convert(w.pdf, w.out);
    if (!pages || pages->size() != pageCount) {
      state.SkipWithError(pages ? "wrong number of pages" : pages.error().message.c_str());
      break;
    }
  }
  count(state, pagePixels);
}

bool havePdftoppm(benchmark::State& state) {
  if (platform::lookPath("pdftoppm")) return true;
  state.SkipWithError("pdftoppm is not installed (scripts/install-packages.sh installs it)");
  return false;
}

void InProcess(benchmark::State& state) { convertWith(state, app_host::convertPDFInProcess, 2539.0 * 3593); }

void Pdftoppm(benchmark::State& state) {
  if (havePdftoppm(state)) convertWith(state, app_host::convertPDFWithPdftoppm, 1654.0 * 2339);
}

// For comparison only: pdftoppm asked for the in-process converter's page
// size and JPEG quality.
void PdftoppmAtTheSameSize(benchmark::State& state) {
  if (!havePdftoppm(state)) return;
  const Workspace& w = workspace();
  const std::string program = *platform::lookPath("pdftoppm");
  for (auto _ : state) {
    auto ran = app_host::runCmd(program, {"-jpeg", "-jpegopt", "quality=92", "-scale-to-x", "2539", "-scale-to-y",
                                          "3593", w.pdf, paths::join(w.out, "same")});
    if (!ran) {
      state.SkipWithError(ran.error().message.c_str());
      break;
    }
  }
  count(state, 2539.0 * 3593);
}

// Real time: pdftoppm works in a child process, whose time the caller's
// CPU clock doesn't see.
BENCHMARK(InProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(Pdftoppm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(PdftoppmAtTheSameSize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace

BENCHMARK_MAIN();
