// PDF pages to images: names, widths, the JPEG step, and the order of the
// converters, with the fake tool playing PowerShell and the converters, and
// with the real poppler, pdftoppm and Ghostscript where they are installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include <jpeglib.h>

#include "app_host/pdf_convert.h"
#include "app_host/script_host.h"
#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/platform/process.h"
#include "tests/support/documents.h"
#include "tests/support/support.h"

namespace morvane::app_host {
namespace {

using test::TempDir;

struct JpegInfo {
  // ok stays false for data that does not start as a JPEG. grey holds every pixel, row after row,
  // one byte each.
  bool ok = false;
  int width = 0, height = 0;
  unsigned char corner = 0;  // red of the top left pixel
  int dark = 0;              // pixels darker than mid grey
  std::vector<unsigned char> grey;
};

JpegInfo readJpeg(const std::string& path) {
  std::string data = test::readFile(path);
  // Data shorter than four bytes, or not starting with the JPEG start marker FF D8, gives the
  // default result with ok false.
  if (data.size() < 4 || data.substr(0, 2) != "\xFF\xD8") return {};
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  jpeg_read_header(&cinfo, TRUE);
  // Decoding to a single grey channel makes each row output_width bytes, so corner receives the
  // grey value of the first pixel.
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  JpegInfo info{true, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height)};
  std::vector<unsigned char> row(cinfo.output_width);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = row.data();
    // Checked before reading, since jpeg_read_scanlines advances output_scanline.
    const bool first = cinfo.output_scanline == 0;
    jpeg_read_scanlines(&cinfo, &r, 1);
    if (first) info.corner = row[0];
    // Values below 128 count as dark.
    for (unsigned char v : row) info.dark += v < 128;
    info.grey.insert(info.grey.end(), row.begin(), row.end());
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return info;
}

std::vector<std::string> namesOf(const std::vector<FileInfo>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.Name);
  return out;
}

std::vector<std::string> folderNames(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : platform::listDir(dir).value_or(std::vector<platform::DirEntry>{})) out.push_back(e.name);
  std::ranges::sort(out);
  return out;
}

// Splits at every occurrence of sep and keeps empty parts, so n separators give n + 1 parts.
std::vector<std::string> split(const std::string& s, std::string_view sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + sep.size())
    parts.push_back(s.substr(start, at - start));
  parts.push_back(s.substr(start));
  return parts;
}

TEST(SafeBase, LastElementWithoutExtensionAndRunsOfUnsafeCharactersAsOneUnderscore) {
  struct Case {
    std::string path, base;
  } cases[] = {
      // After a folder, since a leading "A:" would be a drive on Windows.
      {paths::join("Noder", "A:B?.pdf"), "A_B_"},
      {paths::join("Noder", "Min sang.PDF"), "Min sang"},
      {"a<>:\"|?*b.pdf", "a_b"},
      {"|x|.pdf", "_x_"},
      {"Sang.v2.pdf", "Sang.v2"},
      {"uden-endelse", "uden-endelse"},
      {".pdf", ""},
  };
  // Only the last extension goes, so "Sang.v2.pdf" keeps ".v2". Seven unsafe characters in a row
  // become one underscore, so "a<>:\"|?*b.pdf" gives "a_b". ".pdf" is all extension and leaves "".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(safeBase(c.path), c.base);
  }
}

TEST(RenderWidth, TimesThreePointTwoRoundedHalfToEvenBetween1700And3000) {
  struct Case {
    double pageWidth;
    int pixels;
  } cases[] = {
      {400, 1700},       {1000, 3000}, {700, 2240},       {0, 1700},
      {937.4, 3000},     {900, 2880},  {531.40625, 1700},  // 1700.5: the even neighbour
      {532.03125, 1702},                                   // 1702.5
      {531.71875, 1702},                                   // 1701.5
  };
  // 700 × 3.2 = 2240 lies inside the bounds. 400 × 3.2 = 1280 is raised to 1700, 1000 × 3.2 = 3200
  // is cut to 3000, and 937.4 × 3.2 = 2999.68 rounds to 3000.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pageWidth);
    EXPECT_EQ(renderWidth(c.pageWidth), c.pixels);
  }
}

TEST(CollectGenerated, PagesOfThePatternsInNameOrderWithoutTemporaryFiles) {
  TempDir dir;
  for (const char* name : {"Song-10.jpg", "Song-01.jpg", "Song-02.jpeg", "Song-03.png", "Song-04.__pdf_tmp.png",
                           "Song-05.JPG", "Song.jpg", "Song-extra-01.jpg", "Other-01.jpg", "Song-06.jpg.123.tmp"})
    test::writeFile(dir / name, "x");
  // Only names starting with "Song-" and ending in lower-case .jpg, .jpeg or .png come back,
  // sorted as text, so 10 follows 03. Song-05.JPG, temporary pages, other stems and .tmp names are
  // left out.
  EXPECT_EQ(
      namesOf(collectGenerated(dir.path(), "Song")),
      (std::vector<std::string>{"Song-01.jpg", "Song-02.jpeg", "Song-03.png", "Song-10.jpg", "Song-extra-01.jpg"}));

  // Names are matched as they are: brackets are no pattern.
  test::writeFile(dir / "[Song] 1-01.jpg", "x");
  test::writeFile(dir / "S-01.jpg", "x");
  EXPECT_EQ(namesOf(collectGenerated(dir.path(), "[Song] 1")), std::vector<std::string>{"[Song] 1-01.jpg"});
  // A folder that does not exist gives no pages.
  EXPECT_TRUE(collectGenerated(dir / "missing", "Song").empty());
}

TEST(ConvertRenderedPngToJpeg, JpegOnWhiteOrThePngKeptWhenItCannotBeMade) {
  TempDir dir;
  const std::string tmp = dir / "Sang-01.__pdf_tmp.png";
  const std::string jpeg = dir / "Sang-01.jpg", png = dir / "Sang-01.png";

  test::writeFile(tmp, test::makePng(40, 30, 0x00000000));
  // A readable PNG becomes a JPEG of the same size at the JPEG path.
  auto page = convertRenderedPngToJpeg(tmp, jpeg, png);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->Path, jpeg);
  EXPECT_EQ(page->Type, "image/jpeg");
  JpegInfo info = readJpeg(jpeg);
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.width, 40);
  EXPECT_EQ(info.height, 30);
  EXPECT_GT(info.corner, 250) << "transparent became white";
  // The temporary PNG is gone once the JPEG exists.
  EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"Sang-01.jpg"});

  // Not a PNG: kept under the PNG name.
  test::writeFile(tmp, "not a png");
  // The bytes are kept unchanged.
  page = convertRenderedPngToJpeg(tmp, dir / "Sang-02.jpg", dir / "Sang-02.png");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->Name, "Sang-02.png");
  EXPECT_EQ(page->Type, "image/png");
  EXPECT_EQ(test::readFile(dir / "Sang-02.png"), "not a png");

  // A JPEG that can't be written (its folder is a file): the PNG again.
  test::writeFile(tmp, test::makePng(4, 4, 0xFF0000FF));
  // A file named blocked stands where the JPEG's folder would be, so the JPEG cannot be written.
  test::writeFile(dir / "blocked", "");
  page = convertRenderedPngToJpeg(tmp, paths::join(dir / "blocked", "x.jpg"), dir / "Sang-03.png");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->Name, "Sang-03.png");

  // With no temporary file there is nothing to keep, and the result is an error.
  EXPECT_FALSE(convertRenderedPngToJpeg(dir / "gone.__pdf_tmp.png", jpeg, png));
  // Every call removed its temporary file; only the results and blocked remain.
  EXPECT_EQ(folderNames(dir.path()),
            (std::vector<std::string>{"Sang-01.jpg", "Sang-02.png", "Sang-03.png", "blocked"}));
}

// The fake converters on a PATH of their own.
class Converters : public ::testing::Test {
 protected:
  void SetUp() override {
    // The apostrophe in the name tests quoting in the PowerShell script.
    pdf = paths::join(source.path(), "Mads' sang.pdf");
    test::writeFile(pdf, test::makePdf({{}}));
  }

  // Every tool of the test answers from one configuration.
  void install(const json::Map& answers) {
    // The key "powershell" installs under the platform's PowerShell program name; any other key is
    // used as the program name itself.
    for (const auto& [name, answer] : answers)
      test::installFakeTool(tools.path(), name == "powershell" ? test::powershellTool() : name,
                            json::write(json::Map{{"tools", answers}}));
  }
  std::vector<std::string> toolsRun() const {
    std::vector<std::string> names;
    // Tool names, in the order the log recorded their runs.
    for (const auto& r : test::toolLog(tools.path())) names.push_back(r["tool"].get<std::string>());
    return names;
  }
  // The arguments of the most recent run.
  json::Doc lastArgs() const { return test::toolLog(tools.path()).back()["args"]; }

  static std::string gs() { return test::onWindows() ? "gswin64c" : "gs"; }

  TempDir tools, source, target;
  std::string pdf;
  test::ScopedEnv path{"PATH", tools.path()};
};

TEST_F(Converters, WinRTRunsTheScriptWithQuotedValuesAndMakesJpegsOfItsPages) {
  // The output folder has an apostrophe too, so both quoted paths carry one.
  const std::string folder = paths::join(target.path(), "Ud'data");
  ASSERT_TRUE(files::makeDirs(folder));
  const std::string page1 = paths::join(folder, "Mads' sang-01.__pdf_tmp.png");
  const std::string page2 = paths::join(folder, "Mads' sang-02.__pdf_tmp.png");
  // The pages exist before the run; the tool only prints their paths.
  test::writeFile(page1, test::makePng(8, 8, 0x000000FF));
  test::writeFile(page2, test::makePng(8, 8, 0xFFFFFF00));
  // Lines that name no temporary page are not touched.
  install({{"powershell", json::Map{{"stdout", page2 + "\r\n" + page1 + "\r\n" + pdf + "\r\nno such file\r\n"}}}});

  auto pages = convertPDFWinRT(pdf, folder);
  ASSERT_TRUE(pages) << pages.error().message;
  // Pages come back in name order although page 2 was printed first, and each becomes a JPEG. The
  // printed PDF path and the stray line give nothing.
  EXPECT_EQ(namesOf(*pages), (std::vector<std::string>{"Mads' sang-01.jpg", "Mads' sang-02.jpg"}));
  // The temporary PNGs are removed, and the PDF itself stays.
  EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"Mads' sang-01.jpg", "Mads' sang-02.jpg"}));
  EXPECT_TRUE(files::exists(pdf));

  const auto args = lastArgs().get<std::vector<std::string>>();
  // The script is the sixth argument, right after -Command.
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[4], "-Command");
  const std::string& script = args[5];
  EXPECT_EQ(script, renderScript(pdf, folder, "Mads' sang"));
  EXPECT_TRUE(script.starts_with("\n$ErrorActionPreference = 'Stop'\n"));
  // A single quote is doubled inside a PowerShell single-quoted string, so the base is written
  // 'Mads'' sang'. Pages are named base-NN with two digits, and the width is at least 1700 pixels.
  const std::string parts[] = {"$pdfPath = " + psQuote(pdf) + "\n",
                               "$outDir = " + psQuote(folder) + "\n",
                               "$baseName = 'Mads'' sang'\n",
                               "'{0}-{1:D2}.__pdf_tmp.png' -f $baseName, ($i + 1)",
                               "[Math]::Max(1700, [Math]::Round($page.Size.Width * 3.2))",
                               "throw 'Kunne ikke finde WinRT Await-funktion til IAsyncOperation.'",
                               "throw 'Kunne ikke finde WinRT Await-funktion til IAsyncAction.'",
                               "throw 'WinRT-operation mangler.'",
                               "throw 'WinRT-handling mangler.'",
                               "throw ('PDF findes ikke: ' + $pdfPath)",
                               "throw 'PDF-filen har ingen sider.'"};
  for (const auto& part : parts) EXPECT_NE(script.find(part), std::string::npos) << part;
}

TEST_F(Converters, WinRTFailsOnAFailedRunAndWhenNoPageCameOut) {
  install({{"powershell", json::Map{{"stderr", "PDF findes ikke: x"}, {"exit", 1}}}});
  auto failed = convertPDFWinRT(pdf, target.path());
  ASSERT_FALSE(failed);
  // The message is "exit status 1", a space, and the tool's error output.
  EXPECT_EQ(failed.error().message, "exit status 1 PDF findes ikke: x");

  install({{"powershell", json::Map{{"stdout", "\r\n"}}}});
  auto empty = convertPDFWinRT(pdf, target.path());
  ASSERT_FALSE(empty);
  // A run that succeeds but names no page also fails.
  EXPECT_EQ(empty.error().message, "PDF blev ikke konverteret");
}

TEST_F(Converters, TriedInOrderUntilOneGivesPagesWithTheirExactArguments) {
  const std::string base = "Mads' sang";
  const std::string out1 = target / (base + "-1.jpg"), out01 = target / (base + "-01.jpg");
  const json::Map failing{{"stderr", "boom"}, {"exit", 1}};
  const json::Map silent{};
  struct Case {
    json::Map tools;
    std::vector<std::string> run;
    std::vector<std::string> args;  // of the last tool run
    std::vector<std::string> pages;
  } cases[] = {
      {{{"powershell", failing}, {"pdftoppm", json::Map{{"files", json::Map{{out1, "jpeg"}}}}}},
       {"powershell", "pdftoppm"},
       {"-jpeg", "-r", "200", pdf, target / base},
       {base + "-1.jpg"}},
      {{{"powershell", failing}, {"pdftoppm", silent}, {gs(), json::Map{{"files", json::Map{{out01, "jpeg"}}}}}},
       {"powershell", "pdftoppm", gs()},
       {"-dNOPAUSE", "-dBATCH", "-sDEVICE=jpeg", "-r200", "-dJPEGQ=92",
        "-sOutputFile=" + (target / (base + "-%02d.jpg")), pdf},
       {base + "-01.jpg"}},
      {{{"powershell", failing}, {"magick", json::Map{{"files", json::Map{{out01, "jpeg"}}}}}},
       {"powershell", "magick"},
       {"-density", "200", pdf, "-quality", "92", target / (base + "-%02d.jpg")},
       {base + "-01.jpg"}},
  };
  // First case: PowerShell fails and pdftoppm writes a page. Second: pdftoppm runs but writes
  // nothing, so Ghostscript is tried. Third: neither pdftoppm nor Ghostscript is installed, so
  // magick is run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run.back());
    // Tools and pages from the previous case are cleared. Because PATH holds only the tool folder,
    // a tool not installed for a case cannot be found.
    ASSERT_TRUE(files::removeAll(tools.path()) && files::makeDirs(tools.path()));
    ASSERT_TRUE(files::removeAll(target.path()) && files::makeDirs(target.path()));
    install(c.tools);
    auto pages = convertPDFToImages(pdf, target.path(), platform::PdfRenderer::PowerShellWinRT);
    ASSERT_TRUE(pages) << pages.error().message;
    EXPECT_EQ(namesOf(*pages), c.pages);
    EXPECT_EQ(toolsRun(), c.run);
    // pdftoppm gets an output prefix and numbers from 1 without padding. Ghostscript and magick
    // get a %02d pattern, hence -01.
    EXPECT_EQ(lastArgs().get<std::vector<std::string>>(), c.args);
  }
}

TEST_F(Converters, AllFailingGivesTheirFourTextsJoined) {
  install({{"powershell", json::Map{{"stderr", "boom"}, {"exit", 1}}}});
  auto failed = convertPDFToImages(pdf, target.path(), platform::PdfRenderer::PowerShellWinRT);
  ASSERT_FALSE(failed);
  // With only a failing PowerShell installed, the four texts in order are its exit text, the
  // lookup error for pdftoppm, Ghostscript's own not-found text, and the lookup error for magick.
  auto parts = split(failed.error().message, " | ");
  ASSERT_EQ(parts.size(), 4u) << failed.error().message;
  EXPECT_EQ(parts[0], "exit status 1 boom");
  EXPECT_EQ(parts[1], platform::lookPath("pdftoppm").error().message);
  EXPECT_EQ(parts[2], "Ghostscript ikke fundet");
  EXPECT_EQ(parts[3], platform::lookPath("magick").error().message);

  // Converters that run and leave nothing, or fail, speak for themselves.
  install({{"powershell", json::Map{}},
           {"pdftoppm", json::Map{}},
           {gs(), json::Map{}},
           {"magick", json::Map{{"stdout", "no decode delegate"}, {"exit", 1}}}});
  // Each converter that runs and leaves no pages has its own text. magick's failure text carries
  // what it printed on stdout.
  failed = convertPDFToImages(pdf, target.path(), platform::PdfRenderer::PowerShellWinRT);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "PDF blev ikke konverteret | pdftoppm gav ingen billedsider | Ghostscript gav ingen billedsider | "
            "exit status 1 no decode delegate");
}

TEST_F(Converters, PagesLeftByAnEarlierConversionCountForTheExternalPrograms) {
  test::writeFile(target / "Mads' sang-07.jpg", "earlier");
  install({{"powershell", json::Map{{"exit", 1}}},
           {"pdftoppm", json::Map{{"files", json::Map{{target / "Mads' sang-1.jpg", "new"}}}}}});
  auto pages = convertPDFToImages(pdf, target.path(), platform::PdfRenderer::PowerShellWinRT);
  ASSERT_TRUE(pages) << pages.error().message;
  // A page left by an earlier run matches the name pattern and is returned with the new one.
  // Sorted as text, "-07" comes before "-1".
  EXPECT_EQ(namesOf(*pages), (std::vector<std::string>{"Mads' sang-07.jpg", "Mads' sang-1.jpg"}));
}

TEST_F(Converters, ConversionsOfTheSameNameIntoOneFolderTakeTurns) {
  // Both runs write the same temporary pages; the one that finishes first
  // would take them from under the other. (Not PNGs: each is kept as .png.)
  const std::string tmp1 = target / "Mads' sang-01.__pdf_tmp.png", tmp2 = target / "Mads' sang-02.__pdf_tmp.png";
  // The delay keeps the first run busy long enough for the second to start meanwhile.
  install({{"powershell", json::Map{{"delayMs", 300},
                                    {"files", json::Map{{tmp1, "1"}, {tmp2, "2"}}},
                                    {"stdout", tmp1 + "\n" + tmp2 + "\n"}}}});
  // The results live outside the block, so they can be checked after both threads are joined at
  // its end.
  Result<std::vector<FileInfo>> a, b;
  {
    std::jthread first([&] { a = convertPDFToImages(pdf, target.path(), platform::PdfRenderer::PowerShellWinRT); });
    std::jthread second([&] { b = convertPDFToImages(pdf, target.path(), platform::PdfRenderer::PowerShellWinRT); });
  }
  for (const auto* r : {&a, &b}) {
    ASSERT_TRUE(*r) << r->error().message;
    EXPECT_EQ(namesOf(**r), (std::vector<std::string>{"Mads' sang-01.png", "Mads' sang-02.png"}));
  }
  // PowerShell ran exactly twice and no other converter ran, so the second conversion waited its
  // turn instead of moving on to another converter.
  EXPECT_EQ(toolsRun(), (std::vector<std::string>{"powershell", "powershell"}));
}

class RealConverters : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole fixture is skipped on Windows.
    if (test::onWindows()) GTEST_SKIP() << "Windows renders through PowerShell, tested with the fake tool";
  }
  TempDir source, target;
};

TEST_F(RealConverters, PopplerGivesTheWindowsNamesWidthsAndJpegs) {
  // Widths in points; the renderer reports them as 1/96 inch (x 4/3):
  // 400, 1000 and 700 of those, and an A4 page turned on its side.
  const std::string pdf = paths::join(source.path(), "A:B?.pdf");
  // The last page is 842 by 595 points turned 90 degrees. Its shown width, 595 × 4/3 ≈ 793.3
  // units, times 3.2 ≈ 2538.7, gives 2539 pixels. Its height, 842 × 4/3 × 3.2 ≈ 3592.5, gives
  // 3593.
  test::writeFile(pdf, test::makePdf({{300, 400}, {750, 600}, {525, 700}, {842, 595, 90}}));
  auto pages = convertPDFToImages(pdf, target.path(), platform::PdfRenderer::InProcess);
  ASSERT_TRUE(pages) << pages.error().message;
  // The unsafe characters of the name became underscores, and pages are numbered with two digits.
  EXPECT_EQ(namesOf(*pages), (std::vector<std::string>{"A_B_-01.jpg", "A_B_-02.jpg", "A_B_-03.jpg", "A_B_-04.jpg"}));
  struct Size {
    int width, height;
  } expected[] = {{1700, 2267}, {3000, 2400}, {2240, 2987}, {2539, 3593}};
  for (std::size_t i = 0; i < pages->size(); ++i) {
    SCOPED_TRACE((*pages)[i].Name);
    EXPECT_EQ((*pages)[i].Type, "image/jpeg");
    JpegInfo info = readJpeg((*pages)[i].Path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, expected[i].width);
    EXPECT_EQ(info.height, expected[i].height);
    EXPECT_GT(info.corner, 250) << "white paper";
    EXPECT_GT(info.dark, 1000) << "the staves were drawn";
  }
  // Only the four JPEGs remain.
  EXPECT_EQ(folderNames(target.path()).size(), 4u) << "no temporary files left";
}

TEST_F(RealConverters, PopplerTwelvePagesInOrderAndDamagedFilesFail) {
  const std::string pdf = paths::join(source.path(), "Tolv.pdf");
  // Twelve equal pages check the order past 9: pages 10 to 12 still have two digits.
  test::writeFile(pdf, test::makePdf(std::vector<test::PdfPage>(12, {200, 280, 0, 1})));
  auto pages = convertPDFInProcess(pdf, target.path());
  ASSERT_TRUE(pages) << pages.error().message;
  ASSERT_EQ(pages->size(), 12u);
  EXPECT_EQ((*pages)[0].Name, "Tolv-01.jpg");
  EXPECT_EQ((*pages)[11].Name, "Tolv-12.jpg");

  test::writeFile(source / "broken.pdf", "%PDF-1.4\nnot really");
  // A file that starts like a PDF but holds nothing more fails.
  EXPECT_FALSE(convertPDFInProcess(source / "broken.pdf", target.path()));
  auto missing = convertPDFInProcess(source / "missing.pdf", target.path());
  ASSERT_FALSE(missing);
  // A missing file fails with its path in the message.
  EXPECT_EQ(missing.error().message, "PDF findes ikke: " + (source / "missing.pdf"));
}

// Pages are drawn in bands; put together they must be the page pdftoppm
// draws at the same size, up to the JPEG's own loss.
TEST_F(RealConverters, PopplerPagesMatchPdftoppmAtTheSameSize) {
  // A missing pdftoppm fails the test rather than skipping it.
  if (!platform::lookPath("pdftoppm")) GTEST_FAIL() << "pdftoppm is not installed";
  const std::string pdf = paths::join(source.path(), "Side.pdf");
  // An upright A4 page: 595 points wide gives 2539 pixels, as for the turned page above.
  test::writeFile(pdf, test::makePdf({{595, 842, 0, 6}}));
  auto pages = convertPDFInProcess(pdf, target.path());
  ASSERT_TRUE(pages) << pages.error().message;
  JpegInfo ours = readJpeg(pages->at(0).Path);
  ASSERT_EQ(ours.width, 2539);

  // pdftoppm draws a grey PNG scaled to exactly our size and writes it as ref-1.png.
  auto ran = platform::run({.program = "pdftoppm",
                            .args = {"-png", "-gray", "-scale-to-x", std::to_string(ours.width), "-scale-to-y",
                                     std::to_string(ours.height), pdf, source / "ref"},
                            .out = platform::Stream::Null});
  ASSERT_TRUE(ran && ran->status.success());
  auto ref = image::decodePng(test::readFile(source / "ref-1.png"));
  ASSERT_TRUE(ref) << ref.error().message;
  ASSERT_EQ(ref->width, ours.width);
  ASSERT_EQ(ref->height, ours.height);
  double diff = 0;
  // Each decoded reference pixel takes four bytes, and the first is compared with our grey byte.
  // The average absolute difference must stay under one grey level.
  for (std::size_t i = 0; i < ours.grey.size(); ++i) diff += std::abs(ours.grey[i] - ref->data[4 * i]);
  EXPECT_LT(diff / static_cast<double>(ours.grey.size()), 1.0) << "mean difference per pixel";
}

TEST_F(RealConverters, PdftoppmAndGhostscriptOnARealPdf) {
  const std::string pdf = paths::join(source.path(), "To sider.pdf");
  test::writeFile(pdf, test::makePdf({{360, 504}, {360, 504}}));
  struct Case {
    const char* program;
    Result<std::vector<FileInfo>> (*convert)(const std::string&, const std::string&);
    std::vector<std::string> names;
  } cases[] = {
      {"pdftoppm", convertPDFWithPdftoppm, {"To sider-1.jpg", "To sider-2.jpg"}},
      {"gs", convertPDFWithGhostscript, {"To sider-01.jpg", "To sider-02.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // A missing program fails only this case, and the loop goes on to the next.
    if (!platform::lookPath(c.program)) {
      ADD_FAILURE() << c.program << " is not installed (scripts/install-packages.sh installs it)";
      continue;
    }
    TempDir out;
    auto pages = c.convert(pdf, out.path());
    ASSERT_TRUE(pages) << pages.error().message;
    // pdftoppm numbers pages -1, Ghostscript -01.
    EXPECT_EQ(namesOf(*pages), c.names);
    for (const auto& p : *pages) {
      JpegInfo info = readJpeg(p.Path);
      EXPECT_TRUE(info.ok);
      EXPECT_EQ(info.width, 1000) << "5 inches at 200 dots per inch";
      // 504 points is 7 inches, so 1400 pixels at 200 per inch.
      EXPECT_EQ(info.height, 1400);
    }
  }
}

}  // namespace
}  // namespace morvane::app_host
