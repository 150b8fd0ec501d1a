#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>

#include "shell/downloads/part_files.h"
#include "shell/window.h"

namespace varno::shell::gtk {

// Saves the pages' downloads into the user's Downloads folder (the XDG one, else ~/Downloads, made when
// missing): each is written to a hidden part file while it runs, then given the first name that no file has;
// one that the engine reports failed leaves nothing. Main thread.
class DownloadSaver {
 public:
  // Chooses the folder and removes the part files that an earlier run, ended together with the engine, left
  // there; this run's are listed in `list_file`.
  explicit DownloadSaver(std::filesystem::path list_file);

  // `handler` hears on the main thread how the download ended.
  void save(WebKitDownload* download, DownloadHandler handler);

 private:
  std::filesystem::path folder_;
  std::shared_ptr<PartFileList> parts_;  // shared with the downloads under way, which may outlive the saver
};

// Whether a main-frame answer that may be shown is to be downloaded instead: one the webview cannot show,
// or one its server sends as an attachment.
bool is_download_answer(WebKitResponsePolicyDecision* decision);

}  // namespace varno::shell::gtk
