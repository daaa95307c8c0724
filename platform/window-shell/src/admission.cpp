#include <wshell/admission.h>
#include <wshell/shell.h>

#include <url/pattern.h>
#include <url/url.h>

#include <algorithm>

namespace wshell {

namespace {

using url::glob_match;

bool any_glob(const std::vector<std::string>& globs, std::string_view text) {
  return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return glob_match(g, text); });
}

bool page_matches(const GrantEntry& entry, const url::Url& page) {
  if (entry.kind == GrantEntry::Kind::local) return page.scheme() == content_scheme;
  auto pattern = url::UrlPattern::parse(entry.protocol + "://" + entry.hostname);
  return pattern && pattern->matches(page);
}

bool entry_matches(const GrantEntry& e, std::string_view window, std::string_view webview, const url::Url& page) {
  return (any_glob(e.windows, window) || any_glob(e.webviews, webview)) && page_matches(e, page);
}

bool table_matches(const GrantTable& table, std::string_view command, std::string_view window,
                   std::string_view webview, const url::Url& page) {
  auto it = table.find(command);
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const GrantEntry& e) { return entry_matches(e, window, webview, page); });
}

}  // namespace

bool admit(const Grants& grants, std::string_view command, std::string_view window_label,
           std::string_view webview_label, std::string_view url) {
  auto page = url::parse(url);
  if (!page) return false;
  if (table_matches(grants.denied, command, window_label, webview_label, *page)) return false;
  return table_matches(grants.allowed, command, window_label, webview_label, *page);
}

}  // namespace wshell
