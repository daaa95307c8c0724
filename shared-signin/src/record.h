// The sign-in record that the user's Kovra programs share through the keyring, and its stored
// text. The text form is read by other programs too: its layout must not change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace signin {

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;        // 1 to 64 of A-Z a-z 0-9 _ -
  std::string refresh_token;  // 16 to 4096 bytes of the token alphabet
  std::int64_t updated_at = 0;  // wall-clock ms when built; 0 when the stored text has none

  // A record with v 1 stamped now, or nothing when either text breaks its rule.
  static std::optional<SharedRecord> create(std::string_view user_id, std::string_view refresh_token);

  // Compact JSON, members in declared order.
  std::string to_json() const;

  bool operator==(const SharedRecord&) const = default;
};

// Wall-clock milliseconds since the Unix epoch; 0 for a clock set before it.
std::int64_t now_ms();

// Every byte in A-Z a-z 0-9 + - . / = _ ~ (true for the empty text).
bool is_token_text(std::string_view text);

// The record held by a stored text: the object form (members in any order, others skipped, none
// twice) or the array form of three or four elements. Nothing when the text is unusable or the
// record breaks a rule (v other than 1, a bad user id or token).
std::optional<SharedRecord> parse_shared_record(std::string_view text);

}  // namespace signin
