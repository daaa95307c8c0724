// The matching that command grants need: globs over window labels, and URL patterns over page
// addresses with the semantics of the WHATWG URLPattern standard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url {

// Whole-string match where '*' stands for any run of characters (none included) and every other
// character matches itself: "kovra-battle-*" matches every text that begins with "kovra-battle-".
bool glob_match(std::string_view pattern, std::string_view text);

// A URLPattern built from a constructor string of the form "scheme://host[:port]", where the host
// is literal, "*" or "*." followed by a domain (any subdomain at any depth, not the domain itself).
// As the standard builds such a pattern, username, password, path, query and fragment match
// anything, while a port left out matches only the scheme's default port.
class UrlPattern {
public:
  // nullopt when the string is not of that form or its host is invalid.
  static std::optional<UrlPattern> parse(std::string_view pattern);

  bool matches(const Url& url) const;
  // Canonicalises `address` through the URL parser first; an unparsable address matches nothing.
  bool matches(std::string_view address) const;

private:
  UrlPattern() = default;

  std::string scheme_;
  std::string host_;  // canonical; after the '*' when wildcard_
  bool wildcard_ = false;
  std::string port_;  // as the URL's port() reads; empty for the default port
};

}  // namespace url
