/*
 * Saves WebKit downloads to disk and decides which responses should become downloads.
 * save_download attaches a SavedDownload to the WebKitDownload and connects three signals that
 * share it: the destination step creates the part file, a failure sets a flag, and the finish step
 * places or removes the file and reports once. WebKit emits "finished" after "failed" too, so
 * on_finished alone settles the outcome.
 */
#include "shell/gtk/downloads.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "shell/internal/download_files.h"

namespace varno::shell::gtk {
namespace {

namespace fs = std::filesystem;

std::filesystem::path downloads_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder ? folder : g_get_home_dir();
}

// One download's state, owned by its WebKitDownload.
struct SavedDownload {
  DownloadHandler handler;
  fs::path folder = downloads_folder();
  // Used in the report when a download ends before its destination was decided.
  std::string name = "download";
  fs::path part;
  bool failed = false;
};

constexpr const char* kSavedKey = "varno-saved-download";

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* saved = static_cast<SavedDownload*>(data);
  saved->name = download_file_name(suggested ? suggested : "");
  std::error_code ignored;
  fs::create_directories(saved->folder, ignored);
  auto part = create_part_file(saved->folder, saved->name);
  if (!part) {
    // Without a part file there is nowhere to write. `part` stays empty, so on_finished reports an
    // incomplete download and has nothing to remove.
    webkit_download_cancel(download);
    return TRUE;
  }
  saved->part = *part;
  gchar* uri = g_filename_to_uri(part->c_str(), nullptr, nullptr);
  // The part file is ours and empty: the engine writes over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<SavedDownload*>(data)->failed = true; }

// The engine finishes a download whose connection ended early as if it were whole: fewer bytes than the
// answer announced make it a failed one. An encoded answer announces the length of what was sent, which
// its decoded bytes need not reach.
bool got_all_announced(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return true;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers && soup_message_headers_get_one(headers, "Content-Encoding")) return true;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  // A length of 0 means none was announced, so there is nothing to compare. With 1000 bytes
  // announced, 600 received is a failure.
  return announced == 0 || webkit_download_get_received_data_length(download) >= announced;
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* saved = static_cast<SavedDownload*>(data);
  // Starts as a failure naming the intended path. Only a successful move replaces it, with the
  // path the file really got, which may differ when the name is taken.
  DownloadEnd end{.complete = false, .file = saved->folder / saved->name};
  if (!saved->failed && !saved->part.empty() && got_all_announced(download)) {
    if (auto placed = place_download(saved->part, saved->folder, saved->name)) end = {.complete = true, .file = *placed};
  }
  if (!end.complete && !saved->part.empty()) {
    std::error_code ignored;
    fs::remove(saved->part, ignored);
  }
  if (saved->handler) saved->handler(end);
}

}  // namespace

void save_download(WebKitDownload* download, DownloadHandler handler) {
  auto* saved = new SavedDownload{.handler = std::move(handler)};
  // The download owns the state and frees it when finalised, so the raw pointer given to the
  // handlers below stays valid for as long as they can be called.
  g_object_set_data_full(G_OBJECT(download), kSavedKey, saved,
                         [](gpointer data) { delete static_cast<SavedDownload*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), saved);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), saved);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), saved);
}

bool is_download_answer(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return false;
  char* disposition = nullptr;
  // The header is compared without regard to case, so "Attachment; filename=a.pdf" downloads while
  // "inline" is shown. `disposition` is read only when parsing succeeded.
  const bool attachment = soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
                          g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

}  // namespace varno::shell::gtk
