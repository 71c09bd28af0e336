// The system's folder and file dialogs, for the front end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/http.h"
#include "core/platform/desktop.h"

namespace morvane::app_host {

struct Host;

// The two Windows Forms scripts, each one line of PowerShell. The file
// dialog opens in dir.
std::string folderDialogScript();
std::string fileDialogScript(std::string_view dir);

// The program and arguments that show the dialog with zenity or kdialog;
// empty for the other tools.
std::vector<std::string> folderDialogCommand(platform::DialogTool tool);
std::vector<std::string> fileDialogCommand(platform::DialogTool tool, std::string_view dir);

// What the user picked, one path per line; empty when the dialog was
// cancelled. No time limit: the dialog is open as long as the user wants.
Result<std::string> showFolderDialog(platform::DialogTool tool);
Result<std::string> showFileDialog(platform::DialogTool tool, std::string_view dir);

// "/api/select-folder" and "/api/select-node-files". Picked PDFs become page
// images in the target folder, rendered first by `pdf`.
void handleSelectFolder(platform::DialogTool tool, const http::Request& req, http::Response& res);
void handleSelectNodeFiles(const Host& host, platform::DialogTool tool, platform::PdfRenderer pdf,
                           const http::Request& req, http::Response& res);

}  // namespace morvane::app_host
