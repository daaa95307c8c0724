// The host parser: domains (through domain to ASCII), IPv4 in all its number forms, IPv6, and the
// opaque hosts of non-special schemes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// The serialised host, or nullopt when `input` is not a valid host. `opaque` for non-special URLs.
std::optional<std::string> parse_host(std::string_view input, bool opaque);

}  // namespace url::detail
