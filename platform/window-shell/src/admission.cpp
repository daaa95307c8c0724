#include <wshell/admission.h>
#include <wshell/shell.h>

#include <url/url.h>

#include <algorithm>

namespace wshell {

namespace {

// "*" stands for any run of characters (none included); every other character is itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_glob(const std::vector<std::string>& globs, std::string_view text) {
  return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return glob_match(g, text); });
}

// A URL pattern with a fixed protocol and a hostname pattern, every other component "*". As in
// the URLPattern standard, "*" in the hostname matches any run of characters, dots included.
bool page_matches(const GrantEntry& entry, const url::Url& page) {
  if (entry.kind == GrantEntry::Kind::local) return page.scheme() == content_scheme;
  return page.scheme() == entry.protocol && page.has_host() && glob_match(entry.hostname, page.hostname());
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
