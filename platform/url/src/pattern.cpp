#include "url/pattern.h"

#include <algorithm>

namespace url {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy scan; on a mismatch the last '*' takes one more character and the scan resumes.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// The host as the URL parser serialises it for `scheme`, or nullopt when it is invalid.
std::optional<std::string> canonical_host(const std::string& scheme, std::string_view host) {
  auto u = url::parse(scheme + "://" + std::string(host));
  if (!u || !u->has_host() || u->hostname().empty()) return std::nullopt;
  return u->hostname();
}

}  // namespace

std::optional<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  UrlPattern result;

  auto marker = pattern.find("://");
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  auto scheme = pattern.substr(0, marker);
  auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  };
  if (!std::all_of(scheme.begin(), scheme.end(), scheme_char)) return std::nullopt;
  std::transform(scheme.begin(), scheme.end(), std::back_inserter(result.scheme_),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; });
  pattern.remove_prefix(marker + 3);

  // An IPv6 host runs to its closing bracket; any other to a port, or to the end.
  auto host_end = pattern.find(pattern.starts_with('[') ? ']' : ':');
  if (pattern.starts_with('[') && host_end != std::string_view::npos) ++host_end;
  auto host = pattern.substr(0, host_end);
  auto rest = host_end == std::string_view::npos ? std::string_view{} : pattern.substr(host_end);
  if (host.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;  // not a bare host

  if (host.starts_with('*')) {
    host.remove_prefix(1);
    result.wildcard_ = true;
    if (!host.empty()) {
      if (host.front() != '.') return std::nullopt;
      auto domain = canonical_host(result.scheme_, host.substr(1));
      if (!domain) return std::nullopt;
      result.host_ = "." + *domain;
    }
  } else {
    auto literal = canonical_host(result.scheme_, host);
    if (!literal) return std::nullopt;
    result.host_ = std::move(*literal);
  }
  if (result.host_.find('*') != std::string::npos) return std::nullopt;

  if (!rest.empty()) {
    // Only a port may follow the host; the URL parser drops the scheme's default one.
    auto port = rest.substr(1);
    if (rest.front() != ':' || port.empty() ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    auto u = url::parse(result.scheme_ + "://h:" + std::string(port));
    if (!u) return std::nullopt;
    result.port_ = u->port();
  }
  return result;
}

bool UrlPattern::matches(const Url& url) const {
  if (url.scheme() != scheme_ || url.port() != port_) return false;
  const std::string& host = url.hostname();
  return wildcard_ ? host.ends_with(host_) : host == host_;
}

bool UrlPattern::matches(std::string_view address) const {
  auto u = url::parse(address);
  return u && matches(*u);
}

}  // namespace url
