// WHATWG URL parsing: absolute and relative parsing, the components as a browser's URL object shows
// them, and domain to ASCII. Input is UTF-8; invalid sequences read as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url {

class Url {
public:
  // The serialisation, fragment included.
  const std::string& href() const { return href_; }
  // "scheme://host[:port]" for http(s), ws(s), ftp and blobs of those; "null" (opaque) otherwise.
  std::string origin() const;
  std::string protocol() const { return scheme_ + ':'; }
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // hostname[:port]; empty when there is no host.
  std::string host() const;
  // The serialised host ("[::1]" for IPv6); empty when there is no host.
  const std::string& hostname() const { return host_; }
  bool has_host() const { return has_host_; }
  // Decimal text; empty when absent or the scheme's default.
  std::string port() const;
  std::optional<std::uint16_t> port_number() const { return port_; }
  const std::string& pathname() const { return path_; }
  // "?query" / "#fragment"; empty when absent or empty.
  std::string search() const;
  std::string hash() const;
  // The query and fragment without their marks; nullopt when absent.
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;
  bool is_special() const { return special_; }
  bool has_opaque_path() const { return opaque_path_; }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
  friend class Parser;
  void serialise();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;  // an opaque path, or "/segment" per segment
  std::string query_;
  std::string fragment_;
  std::string href_;
  bool has_host_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

// nullopt when the input is not a valid URL (relative input has no base to resolve against).
std::optional<Url> parse(std::string_view input);
std::optional<Url> parse(std::string_view input, const Url& base);

// UTS #46 ToASCII as the URL Standard applies it, then the forbidden-code-point check; be_strict
// also enforces DNS length limits. nullopt on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace url
