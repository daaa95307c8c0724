/*
 * Decides whether a page command may run. Construction turns both grant tables into entries with
 * parsed URL patterns; each query then parses the page address once and tests it against the
 * denied table before the allowed one. An address that does not parse, or a command with no
 * matching allowed entry, is refused.
 */
#include <wshell/admission.h>
#include <wshell/shell.h>

#include <url/pattern.h>
#include <url/url.h>

#include <algorithm>
#include <optional>

namespace wshell {

struct Admission::Entry {
  GrantEntry::Kind kind;
  std::optional<url::UrlPattern> pattern;  // remote only; nothing when the grant's does not parse
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

namespace {

bool any_glob(const std::vector<std::string>& globs, std::string_view text) {
  return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return url::glob_match(g, text); });
}

}  // namespace

Admission::Table Admission::compile(const GrantTable& table) {
  Table out;
  for (auto& [command, entries] : table) {
    auto& compiled = out[command];
    for (auto& e : entries) {
      std::optional<url::UrlPattern> pattern;
      if (e.kind == GrantEntry::Kind::remote) pattern = url::UrlPattern::parse(e.protocol + "://" + e.hostname);
      compiled.push_back({e.kind, std::move(pattern), e.windows, e.webviews});
    }
  }
  return out;
}

Admission::Admission(const Grants& grants) : allowed_(compile(grants.allowed)), denied_(compile(grants.denied)) {}
// Defined here because Entry is incomplete in the header, and destroying or moving the tables
// needs the full type.
Admission::~Admission() = default;
Admission::Admission(Admission&&) noexcept = default;

bool Admission::matches(const Table& table, std::string_view command, std::string_view window,
                        std::string_view webview, const url::Url& page) {
  auto it = table.find(command);
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Entry& e) {
    // One matching label is enough, either window or web view. An entry with both lists empty
    // matches no caller.
    if (!any_glob(e.windows, window) && !any_glob(e.webviews, webview)) return false;
    if (e.kind == GrantEntry::Kind::local) return page.scheme() == content_scheme;
    // An entry whose pattern did not parse matches no page.
    return e.pattern && e.pattern->matches(page);
  });
}

bool Admission::admit(std::string_view command, std::string_view window_label, std::string_view webview_label,
                      std::string_view url) const {
  auto page = url::parse(url);
  if (!page) return false;
  if (matches(denied_, command, window_label, webview_label, *page)) return false;
  return matches(allowed_, command, window_label, webview_label, *page);
}

bool admit(const Grants& grants, std::string_view command, std::string_view window_label,
           std::string_view webview_label, std::string_view url) {
  return Admission(grants).admit(command, window_label, webview_label, url);
}

}  // namespace wshell
