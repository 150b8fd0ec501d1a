#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "shell/cookies.h"
#include "shell/result.h"

namespace varno::shell {

// Logical pixels.
struct Size {
  int width = 0;
  int height = 0;

  friend bool operator==(const Size&, const Size&) = default;
};

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0xFF;

  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A page of the embedded assets, served through the app scheme ("index.html").
struct AppPage {
  std::string path;

  friend bool operator==(const AppPage&, const AppPage&) = default;
};

// Any other address.
struct ExternalUrl {
  std::string url;

  friend bool operator==(const ExternalUrl&, const ExternalUrl&) = default;
};

using WindowContent = std::variant<AppPage, ExternalUrl>;

enum class Placement { system_default, centred };

// Whose navigation it is, as far as WebKitGTK tells. Before a load starts the engine does not say whether it
// is the page's or one of its frames'; it says whether the user's action started it, and whether that was a
// click on a link or a submitted form.
enum class NavigationSource {
  // The user's action, in the page or in a frame: a click on a link or a submitted form and the redirects
  // that follow; for an address that is not a web page (mailto:...) also the page's script handling a click.
  user,
  // The page's own document, asked about when its answer arrives: the request has gone out.
  page,
  // Started by a script or by the page's loading, the page's or a frame's.
  unknown,
};

struct Navigation {
  std::string url;
  NavigationSource source = NavigationSource::unknown;

  friend bool operator==(const Navigation&, const Navigation&) = default;
};

// What becomes of a navigation the window's rule is asked about.
//
// The gesture gate of a window: what the page hands to the opener, new windows and navigations together, goes
// only one per gesture of the user (a press of a mouse button, a touch, a key until it is released, an
// activation through the accessibility bus, an item of the page's context menu), never more than a few a
// second; without a gesture (the page's own timer, a redirect nobody asked for) one per 10 s and none while the
// window is hidden. The rest is refused without a word to the page, as browsers block pop-ups.
enum class NavigationAnswer {
  allow,           // it goes on
  refuse,          // it stops and the page stays
  hand_to_opener,  // it stops, and its address goes to the desktop's opener if the window's gesture gate lets it
};

// Asked on the main thread about the navigations of the window's webview, the first load included. Those of
// the user are asked about before they start. Any other http(s) GET goes on unasked, as it may be a frame's,
// and is asked about when its answer arrives only if it is the page's own document: frames load as in a
// browser. The rest is asked about before it starts, as unknown. The empty documents every frame starts with
// (about:blank, about:srcdoc) are never asked about.
using NavigationRule = std::function<NavigationAnswer(const Navigation& navigation)>;

// Asked on the main thread when a page asks for a new window: a link with a target, a script that opens one,
// or the context menu's items that open a link or an image in a new window. True hands the address to the
// desktop's opener if the window's gesture gate lets it. The request is always denied: the layer never opens a
// window for a page.
using NewWindowRule = std::function<bool(const std::string& url)>;

// How one download of the window's page ended.
struct DownloadEnd {
  bool complete = false;
  // Where it was saved; for a failed one, where it was to go (nothing is left there).
  std::filesystem::path file;
};

// Told on the main thread when a download of the window's page has ended.
using DownloadHandler = std::function<void(const DownloadEnd& end)>;

// What a page asks to use. WebKitGTK does not tell which frame asks; it refuses a frame of another origin
// unless the page has delegated the device to it (the allow attribute).
enum class PermissionKind { microphone, camera, microphone_and_camera, screen, other };

struct PermissionRequest {
  PermissionKind kind = PermissionKind::other;
  std::string page_url;  // of the window's page
};

// Asked on the main thread about a page's request: the question to put to the user in a dialog of the window,
// with "Allow" and "Deny", or nothing to refuse the request at once.
using PermissionRule = std::function<std::optional<std::string>(const PermissionRequest& request)>;

struct WindowAttributes {
  std::string label;  // unique among the open windows
  std::string title;
  WindowContent content;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  Placement placement = Placement::system_default;
  bool visible = false;  // shown at once, or built hidden until show()
  bool dark_theme = false;
  std::optional<Rgba> background;  // of the window and its webview
  bool zoom_keys = true;           // Ctrl + plus, Ctrl + minus and Ctrl + wheel change the zoom level
  // F5 and Ctrl+R reload (with Shift: without the cache), Alt+Left / Alt+Right and the mouse's back and
  // forward buttons go through the history, Ctrl+F, F3, Shift+F3 and Escape work a find bar above the page,
  // Ctrl+P opens the print dialog.
  bool browser_keys = false;
  // A web process that ends on its own loads the page again (not twice within 10 s: the window then shows a
  // page of its own that says so, with "Reload"); F5 and Ctrl+R reload, ending first a web process that has
  // stopped answering. A top-level load that fails for the network, or on a refused certificate, shows a page of
  // its own in place of the engine's ("Can't reach ...", the reason in small print, "Try again"), while the
  // history keeps the address; after a failure for the network it loads the address again by itself, after 2 s
  // and then twice as long each time up to 30 s, and at once when the desktop reports the network is back or
  // retry_unreachable_page() is called.
  bool recover_page = false;
  NavigationRule navigation_rule;  // empty: every navigation is allowed
  NewWindowRule new_window_rule;   // empty: requests are denied silently
  // Set: what the page downloads (links, Blob URLs it may navigate to, answers the webview cannot show)
  // goes into the user's Downloads folder, and the handler hears how each ended. Empty: the layer turns no
  // answer into a download and leaves the page's downloads to the engine.
  DownloadHandler download_handler;
  PermissionRule permission_rule;  // empty: every request is refused
};

// Colours of the client-side title bar.
struct FrameColors {
  Rgba caption;
  Rgba caption_text;
  Rgba border;
};

// A key press on a window, before its page sees it.
struct KeyPress {
  std::string key;  // the X key symbol name: "0", "KP_0", "plus", "a", "F5", ...
  bool control = false;
  bool shift = false;
  bool alt = false;
};

// Returns true when it handled the key, which then does not reach the page.
using KeyHandler = std::function<bool(const KeyPress& key)>;

// Called on the main thread when the user asks to close the window: true lets it close (the window is
// destroyed), false keeps it.
using CloseHandler = std::function<bool()>;

using ZoomHandler = std::function<void(double zoom)>;

// A window hosting one webview. Every operation may be called from any thread: it runs on the main thread,
// at once when called there. show, hide, unminimize, focus, reload, navigate and retry_unreachable_page are
// requests: their result only tells whether the request could be posted. Once the window is destroyed every
// operation fails.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<void> destroy() = 0;

  virtual Result<void> reload() = 0;
  virtual Result<void> navigate(const std::string& url) = 0;
  // The page's service answers again: a window showing its own page for an address that could not be reached
  // loads that address now; otherwise nothing happens. A request, as reload.
  virtual Result<void> retry_unreachable_page() = 0;
  // The webview's current address.
  virtual Result<std::string> url() = 0;

  // 1.0 is 100 %.
  virtual Result<double> zoom() = 0;
  virtual Result<void> set_zoom(double zoom) = 0;

  // One handler of each kind; a later one replaces the earlier. They run on the main thread.
  virtual Result<void> on_zoom_changed(ZoomHandler handler) = 0;
  virtual Result<void> on_key_press(KeyHandler handler) = 0;
  virtual Result<void> on_close_request(CloseHandler handler) = 0;

  // Colours the client-side title bar; never fails (a window without one keeps its look).
  virtual void style_frame(const FrameColors& colors) = 0;

  virtual CookieStore& cookies() = 0;
};

}  // namespace varno::shell
