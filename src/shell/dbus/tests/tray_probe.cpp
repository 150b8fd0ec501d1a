// A small program of the notification-area icon and the notifier for the D-Bus test. It builds an icon with a
// few items at set-up, reports every event as one JSON object a line on standard output, and carries out the
// commands it reads, one JSON object a line, from standard input on a thread of its own, so they reach the
// layer from outside the main thread. End of input ends the program.
//
//   varno-tray-probe --icon FILE
//
// Commands: {"do": "tooltip", "text"}, {"do": "text", "id", "text"}, {"do": "enabled", "id", "enabled"},
// {"do": "checked", "id", "checked"}, {"do": "image", "width", "height", "rgba": [bytes]},
// {"do": "notify", "tag", "title", "body"}. Each is answered with {"event": "done", "do", "error"}.

#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "context/app_context.h"
#include "context/embedded_images.h"
#include "shell/desktop.h"
#include "shell/icon/pixbuf_icon_platform.h"

namespace {

using namespace varno::shell;
using nlohmann::json;

void report(const json& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << line.dump() << std::endl;
}

json error_of(const Result<void>& done) { return done ? json(nullptr) : json(done.error()); }

// Says when the click handler that holds it is released.
class ReleaseWitness {
 public:
  explicit ReleaseWitness(std::string tag) : tag_(std::move(tag)) {}
  ~ReleaseWitness() { report({{"event", "released"}, {"tag", tag_}}); }
  ReleaseWitness(const ReleaseWitness&) = delete;
  ReleaseWitness& operator=(const ReleaseWitness&) = delete;

 private:
  std::string tag_;
};

Result<void> notify(Application& app, const std::string& tag, const std::string& title, const std::string& body,
                    const std::string& icon) {
  auto witness = std::make_shared<ReleaseWitness>(tag);
  Result<void> shown = app.notifier().show(title, body, icon, [&app, tag, witness] {
    report({{"event", "clicked"}, {"tag", tag}, {"main_thread", app.on_main_thread()}});
  });
  report({{"event", "shown"}, {"tag", tag}, {"error", error_of(shown)}});
  return shown;
}

TrayAttributes attributes() {
  return {.id = "varno",
          .image = {{0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0x80, 0x70, 0x80, 0x90, 0x00, 0xA0, 0xB0, 0xC0, 0x01},
                    2,
                    2},
          .tooltip = "Varno — Connecting notifications",
          .menu = {{.id = "open", .text = "Open Varno"},
                   {.id = "connection", .text = "Connecting", .enabled = false},
                   {.id = "snake", .text = "Label_with_underscores"},
                   {.id = "startup", .text = "Start at sign-in", .checked = true},
                   {.id = "test", .text = "Test desktop notification"}}};
}

Result<void> run_command(Application& app, const json& command, const std::string& icon) {
  const std::string what = command.at("do");
  auto tray = app.tray("varno");
  if (what == "tooltip") return tray->set_tooltip(command.at("text"));
  if (what == "text") return tray->item(command.at("id").get<std::string>())->set_text(command.at("text"));
  if (what == "enabled") return tray->item(command.at("id").get<std::string>())->set_enabled(command.at("enabled"));
  if (what == "checked") return tray->item(command.at("id").get<std::string>())->set_checked(command.at("checked"));
  if (what == "image") {
    return tray->set_image({command.at("rgba").get<std::vector<std::uint8_t>>(), command.at("width"),
                            command.at("height")});
  }
  if (what == "notify") return notify(app, command.at("tag"), command.at("title"), command.at("body"), icon);
  return Error{"unknown command " + what};
}

void read_commands(Application& app, std::string icon) {
  std::string line;
  while (std::getline(std::cin, line)) {
    const json command = json::parse(line);
    report({{"event", "done"}, {"do", command.at("do")}, {"error", error_of(run_command(app, command, icon))}});
  }
  app.exit(0);
}

Result<void> set_up(Application& app, const std::string& icon) {
  auto built = app.build_tray(attributes());
  if (!built) return Error{built.error()};
  std::shared_ptr<Tray> tray = *built;
  auto startup = tray->item("startup");
  (void)tray->on_menu_event([&app, startup, icon](const std::string& id) {
    json event{{"event", "menu"}, {"id", id}, {"main_thread", app.on_main_thread()}};
    if (id == "startup") event["checked"] = *startup->checked();
    report(event);
    if (id == "test") (void)notify(app, "menu", "Menu title", "Shown from the main thread", icon);
  });
  (void)tray->on_icon_event([&app](const TrayIconEvent& event) {
    report({{"event", "icon"},
            {"left", event.button == MouseButton::left},
            {"up", event.state == ButtonState::up},
            {"main_thread", app.on_main_thread()}});
  });
  report({{"event", "ready"}, {"found", app.tray("varno") == tray}, {"other", app.tray("other") != nullptr}});
  std::thread(read_commands, std::ref(app), icon).detach();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string icon;
  for (int at = 1; at + 1 < argc; at += 2)
    if (std::string(argv[at]) == "--icon") icon = argv[at + 1];

  ApplicationBuilder builder;
  builder.setup([&](Application& app) { return set_up(app, icon); });
  auto built = builder.build(varno::context::build_app_context(
      varno::context::AssetProvider({}), varno::shell::PixbufIconPlatform(varno::context::app_icon_ico())));
  if (!built) {
    report({{"event", "fatal"}, {"message", built.error()}});
    return 1;
  }
  try {
    return (*built)->run();
  } catch (const FatalError& failure) {
    report({{"event", "fatal"}, {"message", failure.what()}});
    return 101;
  }
}
