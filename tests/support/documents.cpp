/*
 * Builds small test documents in memory. makePdf writes a PDF 1.4 file by hand: a catalog and a
 * page tree, then for each page a page object followed by its content stream from pageContent.
 * Each object's byte offset is recorded as it is appended, so that the cross-reference table and
 * trailer can be written at the end. makePng encodes a single-colour RGBA image with libspng into
 * a memory buffer and returns its bytes.
 */
#include "tests/support/documents.h"

#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace morvane::test {
namespace {

// Staff lines, filled note heads (four Bezier arcs) and stems: enough
// vector work per page to look like a real page of sheet music.
std::string pageContent(const PdfPage& p) {
  // Black fill and stroke with a 0.8 point line width, set once for every path that follows.
  std::string s = "0 0 0 rg 0 0 0 RG 0.8 w\n";
  char buf[160];
  // With the default 595 x 842 page and 4 systems: usable = 595 - 80 = 515 and gap = (842 - 80) /
  // 5 = 152.4, so the systems are spread evenly with one gap left over.
  const double margin = 40, usable = p.width - 2 * margin;
  const double gap = (p.height - 2 * margin) / (p.systems + 1);
  for (int sys = 0; sys < p.systems; ++sys) {
    // System 0's top line is at 842 - 40 - 152.4 = 649.6; its five lines sit 7 points apart, down
    // to top - 28.
    const double top = p.height - margin - gap * (sys + 1);
    for (int line = 0; line < 5; ++line) {
      std::snprintf(buf, sizeof buf, "%.2f %.2f m %.2f %.2f l S\n", margin, top - line * 7, margin + usable,
                    top - line * 7);
      s += buf;
    }
    for (int n = 0; n < 24; ++n) {
      // The heads start at x = 60 and are (515 - 40) / 24 ≈ 19.79 apart. (n * 7) % 9 cycles
      // through 0..8 (n = 0, 1, 2 give 0, 7, 5), so y moves in half-line steps of 3.5 from the top
      // line down to top - 28, the bottom line.
      const double x = margin + 20 + n * (usable - 40) / 24, y = top - 3.5 * ((n * 7) % 9);
      // k = 0.5523 r is the usual control-point distance for drawing a quarter circle as one cubic
      // Bezier.
      constexpr double r = 3.4, k = 0.5523 * r;
      // The first two arcs go from the right point (x + r, y) over the top to the left point.
      std::snprintf(buf, sizeof buf, "%.2f %.2f m %.2f %.2f %.2f %.2f %.2f %.2f c %.2f %.2f %.2f %.2f %.2f %.2f c ",
                    x + r, y, x + r, y + k, x + k, y + r, x, y + r, x - k, y + r, x - r, y + k, x - r, y);
      s += buf;
      // The last two arcs return under the bottom to the start, and f fills the closed head.
      std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f %.2f %.2f %.2f c %.2f %.2f %.2f %.2f %.2f %.2f c f\n", x - r,
                    y - k, x - k, y - r, x, y - r, x + k, y - r, x + r, y - k, x + r, y);
      s += buf;
      // The stem rises 24 points from the head's right edge.
      std::snprintf(buf, sizeof buf, "%.2f %.2f m %.2f %.2f l S\n", x + r, y, x + r, y + 24);
      s += buf;
    }
  }
  return s;
}

}  // namespace

std::string makePdf(const std::vector<PdfPage>& pages) {
  // The second line is a comment of bytes above 127, which marks the file as binary for PDF
  // readers.
  std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;  // of objects 1, 2, ...
  // An object's number is its 1-based position in offsets; the offset stored is where its "N 0
  // obj" line begins.
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  const int n = static_cast<int>(pages.size());
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Each page adds exactly two objects, page then content, after objects 1 and 2. So page i is
  // object 3 + 2i and its content is 4 + 2i; with two pages, Kids is "3 0 R 5 0 R".
  for (int i = 0; i < n; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  for (int i = 0; i < n; ++i) {
    const PdfPage& p = pages[static_cast<std::size_t>(i)];
    char box[96];
    std::snprintf(box, sizeof box, "[0 0 %.4f %.4f]", p.width, p.height);
    object("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Rotate " + std::to_string(p.rotate) +
           " /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
    const std::string content = pageContent(p);
    // /Length counts only the content bytes; the newline before endstream falls outside it.
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  const std::size_t xref = out.size();
  // One subsection starting at 0, with entry 0 as the free-list head (generation 65535); hence the
  // count of objects + 1.
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char entry[32];
    // Each entry must be exactly 20 bytes: a 10-digit offset, a 5-digit generation, "n" and a
    // space-newline ending.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string makePng(int width, int height, unsigned rgba) {
  // The context is freed on every exit, including the throws below.
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  // Encodes into libspng's own buffer rather than a file or stream.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  std::string pixels;
  for (int i = 0; i < width * height; ++i)
    for (int shift = 24; shift >= 0; shift -= 8) pixels += static_cast<char>((rgba >> shift) & 0xff);
  if (int rc = spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
    throw std::runtime_error(std::string("png: ") + spng_strerror(rc));
  std::size_t size = 0;
  int rc = 0;
  // The finished PNG buffer belongs to the caller, so it is copied into the string and then freed.
  void* png = spng_get_png_buffer(ctx.get(), &size, &rc);
  if (!png) throw std::runtime_error(std::string("png: ") + spng_strerror(rc));
  std::string out(static_cast<const char*>(png), size);
  std::free(png);
  return out;
}

}  // namespace morvane::test
