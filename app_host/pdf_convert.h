// PDF pages to image files in a target folder: the Windows PDF renderer
// through PowerShell (or poppler in the program on Linux), then pdftoppm,
// Ghostscript and ImageMagick when they are installed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app_host/local_files.h"
#include "core/error.h"
#include "core/image.h"
#include "core/platform/desktop.h"

namespace morvane::app_host {

// The rendering script and the external converters may take this long.
inline constexpr std::chrono::seconds conversionLimit{180};

// The page images of the PDF in the target folder, sorted by name, from the
// first converter that gives at least one: `first` (the Windows renderer or
// the one in the program), pdftoppm, Ghostscript, ImageMagick. When all
// fail, their four texts joined by " | ". Two conversions of the same name
// into the same folder take turns, so neither sees the other's half-written
// pages.
Result<std::vector<FileInfo>> convertPDFToImages(const std::string& pdf, const std::string& folder,
                                                 platform::PdfRenderer first);

Result<std::vector<FileInfo>> convertPDFWinRT(const std::string& pdf, const std::string& folder);
Result<std::vector<FileInfo>> convertPDFInProcess(const std::string& pdf, const std::string& folder);
Result<std::vector<FileInfo>> convertPDFWithPdftoppm(const std::string& pdf, const std::string& folder);
Result<std::vector<FileInfo>> convertPDFWithGhostscript(const std::string& pdf, const std::string& folder);
Result<std::vector<FileInfo>> convertPDFWithMagick(const std::string& pdf, const std::string& folder);

// The last element of the path without its extension, each run of the
// characters < > : " / \ | ? * replaced by one "_": A:B?.pdf -> A_B_.
std::string safeBase(std::string_view pdf);

// The pixel width a page is rendered at: its width as the renderer reports
// it times 3.2, rounded half to even, at least 1700 and at most 3000.
int renderWidth(double pageWidth);

// The rendering script with its three values filled in.
std::string renderScript(const std::string& pdf, const std::string& folder, const std::string& base);

// The page images a converter left in the folder: base-*.jpg, base-*.jpeg,
// base-*.png (the names matched literally apart from the '*', letter case as
// written), temporary renderings left out, sorted by name.
std::vector<FileInfo> collectGenerated(const std::string& folder, const std::string& base);

// A rendered page (PNG) made into a JPEG on white at jpegPath; when that
// can't be done, the PNG is kept at pngPath instead.
Result<FileInfo> convertRenderedPngToJpeg(const std::string& tmpPng, const std::string& jpegPath,
                                          const std::string& pngPath);

// The quality of every page JPEG.
inline constexpr int pageJpegQuality = 92;

// Writes the opaque image as a JPEG of quality 92, replacing the file by
// rename.
Status writePageJpeg(const std::string& path, const image::View& pixels);
// Writes a page already encoded, the same way.
Status writePageFile(const std::string& path, std::string_view jpeg);

}  // namespace morvane::app_host
