#pragma once

// The rules the program's windows share: the navigation and new-window rules, the dark frame,
// close-to-tray, and the attributes of the two local windows (settings and setup). A library of its own
// below the program, so that the setup module builds its window with the same rules.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/application.h"
#include "url/url.h"

namespace varno::app {

// Of every window and its webview.
inline constexpr shell::Rgba kWindowBackground{0x12, 0x12, 0x12, 0xFF};
// The dark frame: caption #121212, caption text #F5F5F5, border #262626.
inline constexpr shell::FrameColors kWindowFrame{
    .caption = kWindowBackground, .caption_text = {0xF5, 0xF5, 0xF5, 0xFF}, .border = {0x26, 0x26, 0x26, 0xFF}};

// True for the addresses the embedded pages are served from: the app scheme, or http(s) on the local asset
// host whatever the port.
bool is_app_origin(std::string_view url);

// The main window's navigation rule: the service origin stays; other web and mail links are handed to the
// system's handler unless they may be a frame's load; everything else is refused.
shell::NavigationAnswer on_main_navigation(const url::Origin& service, const shell::Navigation& navigation);
// The main window's new-window rule: web and mail links are handed to the system's handler; no window is opened.
bool on_main_new_window(const std::string& url);
// The navigation rule of the local windows: the embedded pages only.
shell::NavigationAnswer on_local_navigation(const shell::Navigation& navigation);
// The main window's permission rule: the microphone, the camera and the screen, asked for by a page of the
// service origin, are put to the user; everything else is refused.
std::optional<std::string> main_permission_question(const url::Origin& service,
                                                    const shell::PermissionRequest& request);
// The new-window rule of the local windows: nothing is opened.
bool deny_new_window(const std::string& url);

// Gives the window the dark frame.
void style_window_frame(shell::Window& window);
// Turns the window's close requests into hiding it.
void hide_on_close(const std::shared_ptr<shell::Window>& window);

// What tells the local windows apart.
struct LocalWindow {
  std::string_view label;
  std::string title;
  std::string page;  // of the embedded pages
  shell::Size inner_size;
  shell::Size min_inner_size;
};

// A window showing one of the embedded pages: centred, dark on #121212, zoom keys on, navigation only to
// the embedded pages, no new windows; built hidden and given the dark frame. Close handling and text-size
// handlers are the caller's.
shell::Result<std::shared_ptr<shell::Window>> build_local_window(shell::Application& app, LocalWindow window);

}  // namespace varno::app
