// The context as the build made it: identity, icons, the embedded page, the permission data,
// and admission by the resolved grants.
#include "app_context.h"

#include <kovra/build_settings.h>
#include <wshell/admission.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using kovra::AppContext;

const AppContext& context() {
  static const AppContext c = kovra::build_app_context(kovra::EmbeddedAssets::built_in());
  return c;
}

TEST(Identity, Values) {
  auto& id = context().identity;
  EXPECT_EQ(id.product_name, "Kovra-themes");
  EXPECT_EQ(id.package_name, "kovra_themes");
  EXPECT_EQ(id.identifier, "io.kovra.desktop.themes");
  EXPECT_EQ(id.authors, "Kovra");
  EXPECT_EQ(id.version_text, "1.1.0");
  EXPECT_EQ(id.version.major, 1u);
  EXPECT_EQ(id.version.minor, 1u);
  EXPECT_EQ(id.version.patch, 0u);
  EXPECT_TRUE(id.version.pre_release.empty());
  EXPECT_TRUE(id.version.build.empty());
  EXPECT_EQ(id.description, "Kovra desktop standalone \u2014 themes");
  EXPECT_EQ(id.description.size(), 35u);
}

TEST(Identity, SemVerGrammar) {
  auto v = kovra::parse_semver("2.10.3-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->minor, 10u);
  EXPECT_EQ(v->pre_release, "rc.1");
  EXPECT_EQ(v->build, "build.5");
  for (const char* bad : {"1.1", "1.1.0.0", "01.1.0", "1.x.0", "", "1.1.0-", "1.1.0+a..b"})
    EXPECT_FALSE(kovra::parse_semver(bad)) << bad;
}

TEST(Identity, IconsAndSettings) {
  auto& c = context();
  EXPECT_EQ(c.icons, (std::vector<std::string>{"desktop-icons/32x32.png", "desktop-icons/128x128.png",
                                               "desktop-icons/128x128@2x.png", "desktop-icons/icon.png",
                                               "desktop-icons/icon.ico"}));
  EXPECT_EQ(c.default_icon.width, 32u);
  EXPECT_EQ(c.default_icon.height, 32u);
  EXPECT_EQ(c.default_icon.rgba.size(), 4096u);
  // Opaque in the middle, transparent in the rounded corner.
  EXPECT_EQ(c.default_icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_EQ(c.default_icon.rgba[3], 0);
  EXPECT_EQ(c.front_end_dir, "../dist-stub");
  EXPECT_TRUE(c.page_interface_global);
  EXPECT_EQ(c.global_scripts, std::vector<std::string>{std::string(wshell::page_interface_bundle())});
  EXPECT_FALSE(c.content_security_policy);
}

TEST(Assets, OnlyTheExactPathDecodesToTheStubPage) {
  auto& assets = *context().assets;
  std::ifstream in(STUB_PAGE, std::ios::binary);
  std::stringstream page;
  page << in.rdbuf();
  ASSERT_EQ(page.str().size(), 472u);

  ASSERT_EQ(assets.table().size(), 1u);
  auto stored = assets.stored("/index.html");
  ASSERT_TRUE(stored);
  EXPECT_LT(stored->size(), 472u);
  EXPECT_EQ(assets.get("/index.html"), page.str());
  for (const char* path : {"/", "index.html", "/index.htm", "/INDEX.HTML", ""}) EXPECT_FALSE(assets.get(path)) << path;
  EXPECT_TRUE(assets.global_csp_hashes().empty());
  EXPECT_TRUE(assets.page_csp_hashes().empty());
}

TEST(Permissions, ManifestsInTheirCounts) {
  auto& m = context().manifests;
  ASSERT_EQ(m.size(), 11u);
  struct Count {
    const char* name;
    std::size_t permissions;
    std::size_t default_set;  // 0: none
  };
  const Count counts[] = {{"__app__", 60, 0},      {"core", 0, 9},           {"core:app", 30, 8},
                          {"core:event", 8, 4},    {"core:image", 10, 5},    {"core:menu", 44, 22},
                          {"core:path", 16, 8},    {"core:resources", 2, 1}, {"core:tray", 24, 12},
                          {"core:webview", 36, 4}, {"core:window", 156, 28}};
  std::size_t total = 0;
  for (auto& c : counts) {
    ASSERT_TRUE(m.count(c.name)) << c.name;
    auto& manifest = m.at(c.name);
    EXPECT_EQ(manifest.permissions.size(), c.permissions) << c.name;
    EXPECT_EQ(manifest.default_set ? manifest.default_set->permissions.size() : 0, c.default_set) << c.name;
    total += manifest.permissions.size();
    for (auto& [id, p] : manifest.permissions) {
      EXPECT_EQ(p.identifier, id);
      EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << id;
    }
  }
  EXPECT_EQ(total, 386u);

  auto& app = m.at("__app__");
  EXPECT_FALSE(app.default_set);
  EXPECT_EQ(app.permissions.at("allow-kovra-dravik-installed").allow, std::vector<std::string>{"kovra_dravik_installed"});
  EXPECT_EQ(app.permissions.at("deny-kovra-app-ready").deny, std::vector<std::string>{"kovra_app_ready"});
  EXPECT_EQ(app.permissions.begin()->first.substr(0, 6), "allow-");
  EXPECT_EQ(std::next(app.permissions.begin(), 30)->first.substr(0, 5), "deny-");
}

TEST(Permissions, TheGrantTable) {
  auto& g = context().grants;
  EXPECT_EQ(g.allowed.size(), 122u);
  EXPECT_TRUE(g.denied.empty());
  std::size_t page_commands = 0;
  for (auto& [key, entries] : g.allowed) {
    if (key.find(':') == std::string::npos) ++page_commands;
    ASSERT_EQ(entries.size(), 4u) << key;
    EXPECT_EQ(entries[0].kind, wshell::GrantEntry::Kind::local);
    EXPECT_EQ(entries[1].protocol + "://" + entries[1].hostname, std::string(kovra::settings::platform_origin));
    EXPECT_EQ(entries[2].hostname, std::string(kovra::settings::second_host));
    EXPECT_EQ(entries[3].hostname, "*." + std::string(kovra::settings::platform_domain));
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i].protocol, "https");
    for (auto& e : entries) {
      EXPECT_EQ(e.windows, (std::vector<std::string>{"main", "kovra-battle-*", "private-*"}));
      EXPECT_TRUE(e.webviews.empty());
    }
  }
  EXPECT_EQ(page_commands, 30u);
  for (const char* key : {"window:inner_size", "window:internal_toggle_maximize", "event:listen", "app:version",
                          "webview:internal_toggle_devtools", "menu:popup", "tray:new", "path:join", "image:rgba",
                          "resources:close"})
    EXPECT_TRUE(g.allowed.count(key)) << key;
  for (const char* key : {"window:set_size", "window:close", "app:show", "webview:create_webview"})
    EXPECT_FALSE(g.allowed.count(key)) << key;
}

TEST(Permissions, AdmissionTable) {
  const std::string domain(kovra::settings::platform_domain);
  const std::string panel = std::string(kovra::settings::platform_origin) + "/app/themes?standalone=1&sv=1.1.0.9";
  const std::pair<const char*, bool> labels[] = {
      {"main", true}, {"kovra-battle-7", true}, {"private-x", true}, {"kovra-game", false}};
  const std::pair<std::string, bool> pages[] = {
      {panel, true},
      {"https://" + std::string(kovra::settings::second_host) + "/x", true},
      {"https://games.sub." + domain + "/play", true},
      {"https://" + domain + "/", false},
      {"http://www." + domain + "/app/themes", false},
      {"https://example.com/", false},
      {"app://localhost/index.html", true},
  };
  auto& g = context().grants;
  for (auto& [label, label_ok] : labels)
    for (auto& [page, page_ok] : pages)
      for (const char* command : {"kovra_app_ready", "tts_speak", "window:is_maximized", "zimo_devtools"})
        EXPECT_EQ(wshell::admit(g, command, label, label, page), label_ok && page_ok) << label << " " << page << " " << command;
  EXPECT_FALSE(wshell::admit(g, "kovra_app_ready ", "main", "main", panel));
  EXPECT_FALSE(wshell::admit(g, "window:set_size", "main", "main", panel));
}

}  // namespace
