#include "app_context.h"

#include "generated/identity.h"

#include <brotli/decode.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace kovra {

namespace generated {
extern const EmbeddedAsset assets[];
extern const std::size_t assets_count;
extern const std::uint32_t default_icon_width;
extern const std::uint32_t default_icon_height;
extern const unsigned char default_icon_rgba[];
std::map<std::string, wshell::Manifest> permission_manifests();
wshell::Grants permission_grants();
}  // namespace generated

namespace {

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

bool identifiers(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
  return s.front() != '.' && s.back() != '.' && s.find("..") == std::string_view::npos;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (!identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = text.substr(dash + 1);
    if (!identifiers(v.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto dot1 = text.find('.');
  auto dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, dot1)), minor = number(text.substr(dot1 + 1, dot2 - dot1 - 1)),
       patch = number(text.substr(dot2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

EmbeddedAssets EmbeddedAssets::built_in() { return EmbeddedAssets({generated::assets, generated::assets_count}); }

std::optional<std::string_view> EmbeddedAssets::stored(std::string_view path) const {
  for (auto& a : table_)
    if (a.path == path) return a.brotli;
  return std::nullopt;
}

std::optional<std::string> EmbeddedAssets::get(std::string_view path) const {
  auto packed = stored(path);
  if (!packed) return std::nullopt;
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  auto* next_in = reinterpret_cast<const uint8_t*>(packed->data());
  std::size_t avail_in = packed->size();
  BrotliDecoderResult r;
  do {
    std::uint8_t buf[4096];
    std::uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(s);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

AppContext build_app_context(EmbeddedAssets assets) {
  auto version = parse_semver(generated::version);
  if (!version) {
    std::fprintf(stderr, "application context: version \"%.*s\" does not parse\n",
                 static_cast<int>(generated::version.size()), generated::version.data());
    std::abort();
  }
  AppContext c;
  c.identity = {std::string(generated::product_name), std::string(generated::version), *version,
                std::string(generated::identifier),   std::string(generated::authors),  std::string(generated::description),
                std::string(generated::package_name)};
  c.front_end_dir = generated::front_end_dir;
  for (auto icon : generated::icons) c.icons.emplace_back(icon);
  c.default_icon = {generated::default_icon_width, generated::default_icon_height,
                    {generated::default_icon_rgba,
                     generated::default_icon_rgba + std::size_t{generated::default_icon_width} * generated::default_icon_height * 4}};
  c.page_interface_global = generated::page_interface_global;
  c.global_scripts = {std::string(wshell::page_interface_bundle())};
  c.manifests = generated::permission_manifests();
  c.grants = generated::permission_grants();
  c.assets = std::make_unique<EmbeddedAssets>(std::move(assets));
  return c;
}

AppContext context_thread_body(EmbeddedAssets assets) { return build_app_context(std::move(assets)); }

wshell::Context into_shell_context(AppContext context) {
  wshell::Context s;
  s.app = {context.identity.product_name, context.identity.version_text, context.identity.identifier};
  s.default_icon = std::move(context.default_icon);
  s.page_interface_global = context.page_interface_global;
  s.global_scripts = std::move(context.global_scripts);
  s.assets = std::move(context.assets);
  s.manifests = std::move(context.manifests);
  s.grants = std::move(context.grants);
  return s;
}

}  // namespace kovra
