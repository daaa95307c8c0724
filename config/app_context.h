// The application context: identity, icons, embedded page and permission data, all fixed at
// build time from config/, desktop-icons/ and dist-stub/, and assembled once at start.
#pragma once

#include "embedded_asset.h"

#include <wshell/context.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kovra {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD], numbers without leading zeros.
std::optional<SemVer> parse_semver(std::string_view text);

struct BuildIdentity {
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The embedded assets, stored Brotli-compressed; a lookup decodes.
class EmbeddedAssets : public wshell::Assets {
 public:
  explicit EmbeddedAssets(std::span<const EmbeddedAsset> table) : table_(table) {}
  // The build's own table.
  static EmbeddedAssets built_in();

  // Decompressed bytes of the asset at exactly `path`, or nothing.
  std::optional<std::string> get(std::string_view path) const override;
  // The stored (compressed) bytes.
  std::optional<std::string_view> stored(std::string_view path) const;
  std::span<const EmbeddedAsset> table() const { return table_; }

  // Content-security hashes: none in this build.
  const std::vector<std::string>& global_csp_hashes() const { return global_csp_hashes_; }
  const std::map<std::string, std::vector<std::string>>& page_csp_hashes() const { return page_csp_hashes_; }

 private:
  std::span<const EmbeddedAsset> table_;
  std::vector<std::string> global_csp_hashes_;
  std::map<std::string, std::vector<std::string>> page_csp_hashes_;
};

struct AppContext {
  BuildIdentity identity;
  std::string front_end_dir;
  std::vector<std::string> icons;
  wshell::Icon default_icon;
  bool page_interface_global = false;
  std::vector<std::string> global_scripts;
  std::optional<std::string> content_security_policy;
  std::unique_ptr<EmbeddedAssets> assets;
  std::map<std::string, wshell::Manifest> manifests;
  wshell::Grants grants;
};

// Assembles the context from the build's constants. A constant that does not parse is a broken
// build: the message goes to standard error and the program stops.
AppContext build_app_context(EmbeddedAssets assets);
AppContext context_thread_body(EmbeddedAssets assets);

// What the window shell takes from the context.
wshell::Context into_shell_context(AppContext context);

}  // namespace kovra
