// The first converter on Windows: the system's PDF renderer (Windows.Data.Pdf)
// driven by a PowerShell script, its PNG pages made into JPEGs here.
#include <algorithm>

#include "app_host/pdf_convert.h"
#include "app_host/script_host.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/platform/fs.h"

namespace morvane::app_host {
namespace {

// Loads the Windows Runtime types, finds the AsTask bridges that make its
// asynchronous calls waitable, and defines the two waits.
constexpr std::string_view scriptHead = R"PS(
$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Runtime.WindowsRuntime
$null = [Windows.Storage.StorageFile, Windows.Storage, ContentType = WindowsRuntime]
$null = [Windows.Storage.StorageFolder, Windows.Storage, ContentType = WindowsRuntime]
$null = [Windows.Storage.CreationCollisionOption, Windows.Storage, ContentType = WindowsRuntime]
$null = [Windows.Storage.FileAccessMode, Windows.Storage, ContentType = WindowsRuntime]
$null = [Windows.Storage.Streams.IRandomAccessStream, Windows.Storage.Streams, ContentType = WindowsRuntime]
$null = [Windows.Foundation.IAsyncAction, Windows.Foundation, ContentType = WindowsRuntime]
$null = [Windows.Data.Pdf.PdfDocument, Windows.Data.Pdf, ContentType = WindowsRuntime]
$null = [Windows.Data.Pdf.PdfPageRenderOptions, Windows.Data.Pdf, ContentType = WindowsRuntime]

$asTaskMethods = @([System.WindowsRuntimeSystemExtensions].GetMethods() | Where-Object { $_.Name -eq 'AsTask' })
$asTaskOperation = $asTaskMethods | Where-Object {
    $_.IsGenericMethodDefinition -and $_.GetParameters().Count -eq 1 -and
    ($_.GetParameters()[0].ParameterType.Name -like 'IAsyncOperation*' -or
     "$($_.GetParameters()[0].ParameterType.FullName)" -like '*IAsyncOperation*')
} | Select-Object -First 1
if (-not $asTaskOperation) {
    $asTaskOperation = $asTaskMethods | Where-Object {
        $_.IsGenericMethodDefinition -and $_.GetParameters().Count -eq 1
    } | Select-Object -First 1
}
$asTaskAction = $asTaskMethods | Where-Object {
    -not $_.IsGenericMethodDefinition -and $_.GetParameters().Count -eq 1 -and
    ($_.GetParameters()[0].ParameterType.Name -like 'IAsyncAction*' -or
     "$($_.GetParameters()[0].ParameterType.FullName)" -like '*IAsyncAction*')
} | Select-Object -First 1
if (-not $asTaskAction) {
    $asTaskAction = $asTaskMethods | Where-Object {
        -not $_.IsGenericMethodDefinition -and $_.GetParameters().Count -eq 1
    } | Select-Object -First 1
}
if (-not $asTaskOperation) { throw 'Kunne ikke finde WinRT Await-funktion til IAsyncOperation.' }
if (-not $asTaskAction) { throw 'Kunne ikke finde WinRT Await-funktion til IAsyncAction.' }

function Wait-Operation($operation, [Type]$resultType) {
    if ($null -eq $operation) { throw 'WinRT-operation mangler.' }
    $task = $asTaskOperation.MakeGenericMethod($resultType).Invoke($null, @($operation))
    $null = $task.Wait(-1)
    $task.Result
}

function Wait-Action($action) {
    if ($null -eq $action) { throw 'WinRT-handling mangler.' }
    $task = $asTaskAction.Invoke($null, @($action))
    $null = $task.Wait(-1)
}

)PS";

// Renders every page to base-NN.__pdf_tmp.png in the output folder and
// prints each file's full path on a line of its own.
constexpr std::string_view scriptBody = R"PS(
if (-not (Test-Path -LiteralPath $pdfPath)) { throw ('PDF findes ikke: ' + $pdfPath) }
if (-not (Test-Path -LiteralPath $outDir)) { $null = [System.IO.Directory]::CreateDirectory($outDir) }

$pdfFile = Wait-Operation ([Windows.Storage.StorageFile]::GetFileFromPathAsync($pdfPath)) ([Windows.Storage.StorageFile])
$document = Wait-Operation ([Windows.Data.Pdf.PdfDocument]::LoadFromFileAsync($pdfFile)) ([Windows.Data.Pdf.PdfDocument])
$folder = Wait-Operation ([Windows.Storage.StorageFolder]::GetFolderFromPathAsync($outDir)) ([Windows.Storage.StorageFolder])

if ($document.PageCount -lt 1) { throw 'PDF-filen har ingen sider.' }

for ($i = 0; $i -lt $document.PageCount; $i++) {
    $page = $document.GetPage([uint32]$i)
    try {
        $name = '{0}-{1:D2}.__pdf_tmp.png' -f $baseName, ($i + 1)
        $file = Wait-Operation ($folder.CreateFileAsync($name, [Windows.Storage.CreationCollisionOption]::ReplaceExisting)) ([Windows.Storage.StorageFile])
        $stream = Wait-Operation ($file.OpenAsync([Windows.Storage.FileAccessMode]::ReadWrite)) ([Windows.Storage.Streams.IRandomAccessStream])
        $options = New-Object Windows.Data.Pdf.PdfPageRenderOptions
        $width = [Math]::Max(1700, [Math]::Round($page.Size.Width * 3.2))
        if ($width -gt 3000) { $width = 3000 }
        $options.DestinationWidth = [uint32]$width
        Wait-Action ($page.RenderToStreamAsync($stream, $options))
        try { $null = Wait-Operation ($stream.FlushAsync()) ([bool]) } catch { }
        $stream.Dispose()
        Write-Output $file.Path
    } finally {
        try { $page.Dispose() } catch { }
    }
}
)PS";

// The line with its first ".__pdf_tmp.png" replaced.
std::string renamed(const std::string& line, std::size_t at, std::string_view ext) {
  std::string out = line;
  // Replaces the 14 marker characters found at `at`: C:\out\Song-01.__pdf_tmp.png with .jpg gives
  // C:\out\Song-01.jpg.
  out.replace(at, std::string_view(".__pdf_tmp.png").size(), ext);
  return out;
}

}  // namespace

std::string renderScript(const std::string& pdf, const std::string& folder, const std::string& base) {
  std::string script(scriptHead);
  // The three assignments must sit between head and body: the head defines the waits the body
  // calls, and the body reads $pdfPath, $outDir and $baseName; each value goes through psQuote to
  // become a PowerShell string.
  script += "$pdfPath = " + psQuote(pdf) + "\n";
  script += "$outDir = " + psQuote(folder) + "\n";
  script += "$baseName = " + psQuote(base) + "\n";
  script += scriptBody;
  return script;
}

Result<std::vector<FileInfo>> convertPDFWinRT(const std::string& pdf, const std::string& folder) {
  (void)files::makeDirs(folder);
  // The script gets its base from safeBase, so the temporary names are base-01.__pdf_tmp.png,
  // base-02.__pdf_tmp.png and so on, numbered from 1 with at least two digits; the script may run
  // for conversionLimit, 180 seconds.
  auto out = powershell(renderScript(pdf, folder, safeBase(pdf)), conversionLimit);
  if (!out) return std::unexpected(out.error());
  std::vector<FileInfo> pages;
  // Each line the script wrote with Write-Output is a page's path, in page order; any other output
  // is filtered out by the marker test below.
  for (const auto& line : outputLines(*out)) {
    // Only the script's own temporary files: a line without the marker would
    // make the JPEG, the PNG and the temporary file one and the same path.
    const std::size_t at = line.find(".__pdf_tmp.png");
    // A printed path that no longer exists is skipped rather than failing the conversion.
    if (at == std::string::npos || !files::exists(line)) continue;
    // Each page ends as base-NN.jpg, or as base-NN.png when the JPEG step fails; a page that ends
    // as neither is simply left out.
    if (auto page = convertRenderedPngToJpeg(line, renamed(line, at, ".jpg"), renamed(line, at, ".png")))
      pages.push_back(*page);
  }
  // With no pages at all this converter fails, and convertPDFToImages goes on to pdftoppm.
  if (pages.empty()) return fail("PDF blev ikke konverteret");
  // Two-digit numbers keep name order equal to page order up to page 99; Song-100 sorts between
  // Song-10 and Song-11.
  std::ranges::sort(pages, {}, &FileInfo::Name);
  return pages;
}

Result<FileInfo> convertRenderedPngToJpeg(const std::string& tmpPng, const std::string& jpegPath,
                                          const std::string& pngPath) {
  // An unreadable temporary PNG fails this page, with the temporary file left where it is.
  auto png = files::read(tmpPng);
  if (!png) return std::unexpected(png.error());
  // Holds the decode or write error; it is returned only when the PNG can't be kept either.
  Error failure;
  if (auto decoded = image::decodePng(*png)) {
    // JPEG has no transparency, so the decoded page is flattened onto white before encoding.
    auto written = writePageJpeg(jpegPath, image::flattenOnWhite(decoded->view()).view());
    if (written) {
      (void)platform::removeFile(tmpPng);
      return fileInfo(jpegPath);
    }
    failure = written.error();
  } else {
    failure = decoded.error();
  }
  (void)platform::renameReplace(tmpPng, pngPath);
  if (files::exists(pngPath)) return fileInfo(pngPath);
  // The error reported is the decoding or JPEG failure, not the rename's.
  return std::unexpected(failure);
}

}  // namespace morvane::app_host
