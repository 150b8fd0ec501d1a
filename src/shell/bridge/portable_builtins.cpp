// The built-in commands that need no toolkit.

#include <filesystem>
#include <functional>
#include <map>

#include "shell/bridge/command_bridge.h"
#include "shell/xdg_dirs.h"

namespace varno::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Builtin = std::function<Result<json>(const CommandRequest&)>;

// Without a trailing separator (but "/" stays), and "." for an empty path.
std::string clean(const fs::path& path) {
  // Purely textual: "a/b/../c/" becomes "a/c/", and the loop then drops the slash. Links are not
  // followed, so ".." undoes a name even where that name is a link.
  std::string text = path.lexically_normal().generic_string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  // lexically_normal already turns "a/.." into ".", so only an empty path arrives here empty.
  return text.empty() ? "." : text;
}

Result<std::vector<std::string>> paths_argument(const CommandRequest& request) {
  auto value = json_argument(request, "paths");
  if (!value) return Error{value.error()};
  if (!value->is_array()) return argument_error(request.command, "paths", "a list of strings");
  std::vector<std::string> paths;
  for (const json& item : *value) {
    if (!item.is_string()) return argument_error(request.command, "paths", "a list of strings");
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

// The body returns plain JSON, so a missing or non-string "path" is the only Error from here.
Result<json> with_path(const CommandRequest& request, const std::function<json(const fs::path&)>& body) {
  auto path = string_argument(request, "path");
  if (!path) return Error{path.error()};
  return body(fs::path(*path));
}

Result<json> text_of(const Result<fs::path>& path) {
  if (!path) return Error{path.error()};
  return json(clean(*path));
}

Result<fs::path> temp_dir() {
  std::error_code error;
  fs::path path = fs::temp_directory_path(error);
  if (error) return Error{"Cannot find the temporary folder: " + error.message()};
  return path;
}

Result<json> resolve_directory(const CommandRequest& request) {
  auto name = string_argument(request, "directory");
  if (!name) return Error{name.error()};
  const std::string& identifier = request.app->info().identifier;
  // Puts the identifier below a base folder and passes a failed lookup through: "/home/u/.config"
  // becomes "/home/u/.config/app.tamsel.desktop". "app-data" goes without it, since data_dir()
  // already includes the identifier.
  auto under = [&](Result<fs::path> base) -> Result<fs::path> {
    if (!base) return base;
    return *base / identifier;
  };
  if (*name == "home") return text_of(home_dir());
  if (*name == "data") return text_of(data_home());
  if (*name == "config") return text_of(config_home());
  if (*name == "cache") return text_of(cache_home());
  if (*name == "temp") return text_of(temp_dir());
  if (*name == "app-data") return text_of(request.app->data_dir());
  if (*name == "app-config") return text_of(under(config_home()));
  if (*name == "app-cache") return text_of(under(cache_home()));
  return Error{"Unknown directory " + *name};
}

// Parts join from the left, and an absolute part replaces everything before it: "a", "/b", "c"
// give "/b/c". With `absolute` the working folder comes first, so "../x" in "/w" gives "/x". An
// empty list gives "." or the working folder.
Result<json> join_paths(const CommandRequest& request, bool absolute) {
  auto paths = paths_argument(request);
  if (!paths) return Error{paths.error()};
  fs::path joined;
  if (absolute) {
    std::error_code error;
    joined = fs::current_path(error);
    if (error) return Error{"Cannot read the working folder: " + error.message()};
  }
  for (const std::string& part : *paths) joined /= part;
  return json(clean(joined));
}

// Built on first use and then shared by later calls, so the entries hold no state and take what
// they need from the request. Through the bridge a key is reached only if
// context::is_builtin_command accepts it as well.
const std::map<std::string, Builtin, std::less<>>& builtins() {
  static const std::map<std::string, Builtin, std::less<>> table = {
      {"builtin:app|name", [](const CommandRequest& r) -> Result<json> { return json(r.app->info().name); }},
      {"builtin:app|version", [](const CommandRequest& r) -> Result<json> { return json(r.app->info().version); }},
      {"builtin:app|identifier",
       [](const CommandRequest& r) -> Result<json> { return json(r.app->info().identifier); }},
      {"builtin:app|supports-multiple-windows", [](const CommandRequest&) -> Result<json> { return json(true); }},
      {"builtin:path|resolve-directory", resolve_directory},
      {"builtin:path|join", [](const CommandRequest& r) { return join_paths(r, false); }},
      {"builtin:path|resolve", [](const CommandRequest& r) { return join_paths(r, true); }},
      {"builtin:path|normalize",
       [](const CommandRequest& r) { return with_path(r, [](const fs::path& p) { return json(clean(p)); }); }},
      {"builtin:path|dirname",
       [](const CommandRequest& r) {
         // The inner clean drops a trailing slash, so "a/b/" gives "a" and not "a/b"; the outer
         // one turns the empty parent of "a" into ".".
         return with_path(r, [](const fs::path& p) { return json(clean(fs::path(clean(p)).parent_path())); });
       }},
      {"builtin:path|extname",
       [](const CommandRequest& r) {
         return with_path(r, [](const fs::path& p) {
           // The path is not cleaned first, so "a/b.txt/" has an empty file name and gives "".
           // "a.tar.gz" gives "gz", and ".profile" counts as a name without an extension.
           const std::string extension = p.filename().extension().string();
           return json(extension.empty() ? "" : extension.substr(1));
         });
       }},
      {"builtin:path|basename",
       [](const CommandRequest& r) -> Result<json> {
         // Reads "path" itself rather than through with_path, because a bad "ext" must be able to
         // fail too.
         auto path = string_argument(r, "path");
         if (!path) return Error{path.error()};
         std::string name = fs::path(clean(*path)).filename().string();
         if (r.args.contains("ext")) {
           auto ext = string_argument(r, "ext");
           if (!ext) return Error{ext.error()};
           // "ext" is matched with its dot: "a.txt" less ".txt" leaves "a". The size test keeps a
           // name that is nothing but the ending, so ".txt" stays whole.
           if (!ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
         }
         return json(name);
       }},
      {"builtin:path|is-absolute",
       [](const CommandRequest& r) { return with_path(r, [](const fs::path& p) { return json(p.is_absolute()); }); }},
  };
  return table;
}

}  // namespace

std::optional<Result<nlohmann::json>> run_portable_builtin(const CommandRequest& request) {
  const auto& table = builtins();
  auto found = table.find(request.command);
  if (found == table.end()) return std::nullopt;
  return found->second(request);
}

}  // namespace varno::shell
