// Small documents made at test time: PDFs of sheet-music-like vector pages,
// and PNGs. No GoogleTest here, so that the benchmarks can use it too.
#pragma once

#include <string>
#include <vector>

namespace morvane::test {

struct PdfPage {
  double width = 595;   // points
  double height = 842;  // points
  int rotate = 0;       // the page's /Rotate
  int systems = 4;      // staves of five lines, each with a run of notes
};

// A valid PDF 1.4 file with these pages.
std::string makePdf(const std::vector<PdfPage>& pages);

// A PNG (8-bit RGBA) of the given size whose pixels are all `rgba`
// (0xRRGGBBAA).
std::string makePng(int width, int height, unsigned rgba);

}  // namespace morvane::test
