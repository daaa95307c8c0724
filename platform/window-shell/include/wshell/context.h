// What an application hands the window shell when it is built: its identity, icon, embedded
// content and the permission data that admits page commands. All of it is fixed at build time by
// the application; the window shell only reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wshell {

// Answered by the built-in application-information commands.
struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// Raw RGBA pixels, four bytes a pixel, rows top to bottom.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The application's own content, served under the content scheme (see shell.h).
class Assets {
 public:
  virtual ~Assets() = default;
  // The bytes of the asset at `path` (exact match, "/index.html"), or nothing.
  virtual std::optional<std::string> get(std::string_view path) const = 0;
};

// One permission of a manifest: the commands it allows or denies.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

// The permissions of one area, keyed and ordered by identifier.
struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

// One way a command may be called: from the application's own content, or from a page whose
// address matches the URL pattern "PROTOCOL://HOSTNAME" (see <url/pattern.h>: the host is literal
// or "*." and a domain; the port is the scheme's default; path, query and fragment are free).
// The caller's window label must match one of `windows` or its web view label one of `webviews`
// (globs: "*" is any run of characters).
struct GrantEntry {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::string protocol;  // remote only, e.g. "https"
  std::string hostname;  // remote only, e.g. "www.example.org" or "*.example.org"
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

// Command key -> the ways it may be called. A key absent from `allowed` is refused.
using GrantTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct Grants {
  GrantTable allowed;
  GrantTable denied;
};

struct Context {
  AppInfo app;
  std::optional<Icon> default_icon;
  // Publish the public page interface (window.__WSHELL__) in every page; the internal interface
  // is always there.
  bool page_interface_global = false;
  // Scripts run in every frame of every page at document start, after the page interface.
  std::vector<std::string> global_scripts;
  std::unique_ptr<const Assets> assets;
  // Manifest name -> manifest. Carried for completeness; admission reads only `grants`.
  std::map<std::string, Manifest> manifests;
  Grants grants;
};

// The window shell's own page-interface bundle: defines the public page interface from the
// internal one. An application that turns `page_interface_global` on lists it in `global_scripts`.
std::string_view page_interface_bundle();

}  // namespace wshell
