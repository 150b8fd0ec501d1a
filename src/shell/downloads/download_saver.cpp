#include "shell/downloads/download_saver.h"

#include <string>
#include <system_error>

#include "shell/downloads/content_coding.h"
#include "shell/downloads/download_folder.h"
#include "shell/downloads/download_names.h"
#include "shell/downloads/name_claim.h"

namespace varno::shell::gtk {
namespace {

namespace fs = std::filesystem;

fs::path chosen_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return downloads_folder(xdg ? xdg : "", g_get_home_dir());
}

// One download's state, owned by its WebKitDownload.
struct SavedDownload {
  DownloadHandler handler;
  fs::path folder;
  std::shared_ptr<PartFileList> parts;
  std::string name = "download";
  fs::path part;
  bool failed = false;
};

constexpr const char* kSavedKey = "varno-saved-download";

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* saved = static_cast<SavedDownload*>(data);
  auto made = make_downloads_folder(saved->folder);
  saved->name = download_file_name(suggested ? suggested : "", longest_name_in(saved->folder));
  auto part = made ? create_part_file(saved->folder, saved->name) : Result<fs::path>(Error{made.error()});
  if (!part) {
    saved->failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  saved->part = *part;
  saved->parts->add(saved->part);
  gchar* uri = g_filename_to_uri(part->c_str(), nullptr, nullptr);
  // The part file is ours and empty: the engine writes over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

// The engine fails a download whose connection broke or ended inside an HTTP/1.1 body (its length or a
// chunk not reached).
void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<SavedDownload*>(data)->failed = true; }

// An HTTP/1.0 answer whose connection ends before the length it announced is finished as whole by the engine,
// which still tells both lengths. An answer the engine decodes announces the length of what was sent, which its
// decoded bytes need not reach, and the engine tells nothing of the bytes before decoding; one in a coding it
// does not decode arrives as sent and is checked as any other. (A chunked HTTP/1.1 answer
// closed between two chunks, before the last one, gives no sign at all: the engine takes the close for the
// end.)
bool got_all_announced(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return true;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* coding = headers ? soup_message_headers_get_list(headers, "Content-Encoding") : nullptr;
  if (coding && engine_decodes(coding)) return true;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  return announced == 0 || webkit_download_get_received_data_length(download) >= announced;
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* saved = static_cast<SavedDownload*>(data);
  DownloadEnd end{.complete = false, .file = saved->folder / saved->name};
  if (!saved->failed && !saved->part.empty() && got_all_announced(download)) {
    if (auto placed = place_download(saved->part, saved->folder, saved->name)) end = {.complete = true, .file = *placed};
  }
  if (!saved->part.empty()) {
    std::error_code ignored;
    if (!end.complete) fs::remove(saved->part, ignored);
    saved->parts->forget(saved->part);
  }
  if (saved->handler) saved->handler(end);
}

}  // namespace

DownloadSaver::DownloadSaver(fs::path list_file)
    : folder_(chosen_folder()), parts_(std::make_shared<PartFileList>(std::move(list_file), folder_)) {
  parts_->remove_leftovers();
}

void DownloadSaver::save(WebKitDownload* download, DownloadHandler handler) {
  auto* saved = new SavedDownload{.handler = std::move(handler), .folder = folder_, .parts = parts_};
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
  const bool attachment = soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
                          g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

}  // namespace varno::shell::gtk
