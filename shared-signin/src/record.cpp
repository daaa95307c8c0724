#include "record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <limits>

namespace signin {
namespace {

bool is_user_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool is_refresh_token(std::string_view token) {
  return token.size() >= 16 && token.size() <= 4096 && is_token_text(token);
}

std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads a stored text straight into a record, so that a member named twice, a value of the
// wrong type or an out-of-range number is caught as it is met. Members of other names are
// skipped whatever they hold.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  enum Field { kV, kUserId, kToken, kUpdatedAt, kSkip };

  bool complete() const {
    if (array_) return count_ == 3 || count_ == 4;
    return object_ && (seen_ & 0b0111) == 0b0111;
  }
  const SharedRecord& record() const { return r_; }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    field_ = k == "v" ? kV : k == "user_id" ? kUserId : k == "refresh_token" ? kToken : k == "updated_at" ? kUpdatedAt : kSkip;
    if (field_ == kSkip) return true;
    if (seen_ & (1u << field_)) return false;
    seen_ |= 1u << field_;
    return true;
  }

  bool number_unsigned(number_unsigned_t n) override {
    if (!take()) return skipping();
    if (field_ == kV) return n <= 255 && (r_.v = static_cast<std::uint8_t>(n), true);
    if (field_ == kUpdatedAt)
      return n <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()) &&
             (r_.updated_at = static_cast<std::int64_t>(n), true);
    return false;
  }
  bool number_integer(number_integer_t n) override {
    if (!take()) return skipping();
    if (field_ == kV) return n >= 0 && n <= 255 && (r_.v = static_cast<std::uint8_t>(n), true);
    if (field_ == kUpdatedAt) return (r_.updated_at = n, true);
    return false;
  }
  bool string(string_t& s) override {
    if (!take()) return skipping();
    if (field_ == kUserId) return (r_.user_id = std::move(s), true);
    if (field_ == kToken) return (r_.refresh_token = std::move(s), true);
    return false;
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool binary(binary_t&) override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Whether the value just met belongs to the record; chooses its field in the array form.
  bool take() {
    if (depth_ != 1) return false;
    if (array_) {
      field_ = count_ < 4 ? static_cast<Field>(count_) : kSkip;
      ++count_;
    }
    return field_ != kSkip;
  }
  // A value that does not belong to the record is fine only inside a skipped member.
  bool skipping() const { return depth_ > 1 || (depth_ == 1 && !array_); }
  // A null, boolean or fraction: never a record field.
  bool scalar() { return !take() && skipping(); }

  bool open(bool is_array) {
    if (depth_ == 0) {
      (is_array ? array_ : object_) = true;
    } else if (depth_ == 1 && take()) {
      return false;  // a record field holding a container
    } else if (depth_ == 1 && array_) {
      return false;  // a fifth element
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  SharedRecord r_{.v = 0, .user_id = {}, .refresh_token = {}, .updated_at = 0};
  Field field_ = kSkip;
  unsigned seen_ = 0;
  unsigned count_ = 0;
  int depth_ = 0;
  bool array_ = false;
  bool object_ = false;
};

}  // namespace

std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

bool is_token_text(std::string_view text) {
  static constexpr std::string_view extra = "+-./=_~";
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           extra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id, std::string_view refresh_token) {
  if (!is_user_id(user_id) || !is_refresh_token(refresh_token)) return std::nullopt;
  return SharedRecord{.v = 1, .user_id = std::string(user_id), .refresh_token = std::string(refresh_token), .updated_at = now_ms()};
}

std::string SharedRecord::to_json() const {
  return "{\"v\":" + std::to_string(v) + ",\"user_id\":" + quoted(user_id) +
         ",\"refresh_token\":" + quoted(refresh_token) + ",\"updated_at\":" + std::to_string(updated_at) + "}";
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  RecordReader reader;
  if (!nlohmann::json::sax_parse(text, &reader) || !reader.complete()) return std::nullopt;
  const SharedRecord& r = reader.record();
  if (r.v != 1 || !is_user_id(r.user_id) || !is_refresh_token(r.refresh_token)) return std::nullopt;
  return r;
}

}  // namespace signin
