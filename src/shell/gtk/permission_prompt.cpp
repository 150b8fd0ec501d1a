/*
 * Sorts the engine's permission requests by the device they want and puts a request to the user in
 * a modal GTK dialog. Asking only shows the dialog; the choice arrives later through its response
 * signal, whose handler answers the request and destroys the dialog. The signal connection owns a
 * reference to the request until then.
 */
#include "shell/gtk/permission_prompt.h"

namespace varno::shell::gtk {
namespace {

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitPermissionRequest*>(data);
  // Closing the dialog gives GTK_RESPONSE_DELETE_EVENT, not GTK_RESPONSE_ACCEPT, and so ends in
  // the deny branch.
  if (response == GTK_RESPONSE_ACCEPT)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void release_request(gpointer request, GClosure*) { g_object_unref(request); }

}  // namespace

PermissionKind permission_kind(WebKitPermissionRequest* request) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return PermissionKind::other;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  // Asked first, so a display capture counts as the screen whatever the audio and video tests
  // would say.
  if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::screen;
  const bool audio = webkit_user_media_permission_is_for_audio_device(media);
  const bool video = webkit_user_media_permission_is_for_video_device(media);
  if (audio && video) return PermissionKind::microphone_and_camera;
  if (audio) return PermissionKind::microphone;
  if (video) return PermissionKind::camera;
  return PermissionKind::other;
}

void ask_permission(GtkWindow* parent, const std::string& question, WebKitPermissionRequest* request) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Deny", GTK_RESPONSE_REJECT, "Allow", GTK_RESPONSE_ACCEPT, nullptr);
  // Enter pressed at once picks Deny, so a stray key grants nothing.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  // The request goes with the dialog; one destroyed with its window unanswered is denied by the engine then.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), g_object_ref(request), release_request,
                        GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace varno::shell::gtk
