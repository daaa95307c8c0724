#include "url/url.h"

#include <algorithm>

#include "host.h"
#include "text.h"

namespace url {
namespace {

using namespace detail;

constexpr int eof = -1;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == y; });
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Trims C0 controls and spaces, drops tabs and newlines, and repairs ill-formed UTF-8. Most
// inputs need none of it and are used in place.
std::string_view clean_input(std::string_view in, std::string& storage) {
  while (!in.empty() && is_c0_or_space(in.front())) in.remove_prefix(1);
  while (!in.empty() && is_c0_or_space(in.back())) in.remove_suffix(1);
  if (std::none_of(in.begin(), in.end(), [](char c) {
        return is_tab_or_newline(c) || static_cast<unsigned char>(c) >= 0x80;
      }))
    return in;
  bool valid_utf8 = is_valid_utf8(in);
  std::string stripped;
  stripped.reserve(in.size());
  std::copy_if(in.begin(), in.end(), std::back_inserter(stripped),
               [](char c) { return !is_tab_or_newline(c); });
  if (valid_utf8) {
    storage = std::move(stripped);
  } else {
    storage.reserve(stripped.size() + 8);
    append_repaired_utf8(storage, stripped);
  }
  return storage;
}

}  // namespace

// The basic URL parser: one pass over the input through the standard's states. It reads bytes;
// every decision rests on ASCII, and non-ASCII code points are copied or percent-encoded whole.
class Parser {
public:
  Parser(std::string_view input, const Url* base) : base_(base) { in_ = clean_input(input, storage_); }

  std::optional<Url> run();

private:
  enum class State {
    scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
    relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
    port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
  };

  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < size() ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]) : eof;
  }
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(in_.size()); }
  std::string_view rest_from(std::ptrdiff_t i) const {
    return i < size() ? in_.substr(static_cast<std::size_t>(i)) : std::string_view{};
  }
  // "remaining" is the input after the current code point.
  bool remaining_starts_with(char c) const { return at(p_ + 1) == c; }
  bool is_special_slash(int c) const { return c == '/' || (url_.special_ && c == '\\'); }
  // The current code point and those after it up to the first that `stop` accepts (or the end),
  // which the current state treats alike; p_ is left on the run's last code point.
  template <class Stop>
  std::string_view take_run(Stop stop) {
    std::size_t start = static_cast<std::size_t>(p_), end = start + 1;
    while (end < in_.size() && !stop(in_[end])) ++end;
    p_ = static_cast<std::ptrdiff_t>(end) - 1;
    return in_.substr(start, end - start);
  }
  // Ends an authority, a host or a path segment.
  bool ends_part(char c) const { return c == '?' || c == '#' || is_special_slash(c); }

  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    url_.special_ = is_special_scheme(url_.scheme_);
  }
  void copy_authority(const Url& from) {
    url_.username_ = from.username_;
    url_.password_ = from.password_;
    url_.host_ = from.host_;
    url_.has_host_ = from.has_host_;
    url_.port_ = from.port_;
  }
  void set_host(std::string host) {
    url_.host_ = std::move(host);
    url_.has_host_ = true;
  }
  void start_query() { url_.has_query_ = true, url_.query_.clear(); }
  void start_fragment() { url_.has_fragment_ = true, url_.fragment_.clear(); }

  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.rfind('/') == 0 &&
        is_normalized_windows_drive_letter(first_segment(path)))
      return;
    auto last = path.rfind('/');
    if (last != std::string::npos) path.erase(last);
  }

  bool parse_authority(int c);
  bool parse_host(int c);
  bool parse_port(int c);
  void parse_path(int c);
  bool step(int c);

  std::string_view in_;
  std::string storage_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  std::ptrdiff_t p_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

std::optional<Url> Parser::run() {
  for (;; ++p_) {
    int c = at(p_);
    if (!step(c)) return std::nullopt;
    if (p_ >= size()) break;
  }
  url_.serialise();
  return std::move(url_);
}

// One run of the state machine over code point `c` (eof past the end); false on failure.
bool Parser::step(int c) {
  switch (state_) {
    case State::scheme_start:
      if (is_ascii_alpha(c)) {
        buffer_ += ascii_lower(static_cast<char>(c));
        state_ = State::scheme;
      } else {
        state_ = State::no_scheme;
        --p_;
      }
      return true;

    case State::scheme:
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += ascii_lower(static_cast<char>(c));
      } else if (c == ':') {
        set_scheme(std::move(buffer_));
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::file;
        } else if (url_.special_ && base_ && base_->scheme_ == url_.scheme_) {
          state_ = State::special_relative_or_authority;
        } else if (url_.special_) {
          state_ = State::special_authority_slashes;
        } else if (remaining_starts_with('/')) {
          state_ = State::path_or_authority;
          ++p_;
        } else {
          url_.opaque_path_ = true;
          state_ = State::opaque_path;
        }
      } else {
        // Not a scheme after all: start over as a scheme-less (relative) input.
        buffer_.clear();
        state_ = State::no_scheme;
        p_ = -1;
      }
      return true;

    case State::no_scheme:
      if (!base_ || (base_->opaque_path_ && c != '#')) return false;
      if (base_->opaque_path_) {
        set_scheme(base_->scheme_);
        url_.path_ = base_->path_;
        url_.opaque_path_ = true;
        url_.query_ = base_->query_;
        url_.has_query_ = base_->has_query_;
        start_fragment();
        state_ = State::fragment;
      } else {
        state_ = base_->scheme_ == "file" ? State::file : State::relative;
        --p_;
      }
      return true;

    case State::special_relative_or_authority:
      if (c == '/' && remaining_starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++p_;
      } else {
        state_ = State::relative;
        --p_;
      }
      return true;

    case State::path_or_authority:
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        --p_;
      }
      return true;

    case State::relative:
      set_scheme(base_->scheme_);
      if (is_special_slash(c)) {
        state_ = State::relative_slash;
        return true;
      }
      copy_authority(*base_);
      url_.path_ = base_->path_;
      url_.query_ = base_->query_;
      url_.has_query_ = base_->has_query_;
      if (c == '?') {
        start_query();
        state_ = State::query;
      } else if (c == '#') {
        start_fragment();
        state_ = State::fragment;
      } else if (c != eof) {
        url_.has_query_ = false;
        url_.query_.clear();
        shorten_path();
        state_ = State::path;
        --p_;
      }
      return true;

    case State::relative_slash:
      if (url_.special_ && (c == '/' || c == '\\')) {
        state_ = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        state_ = State::authority;
      } else {
        copy_authority(*base_);
        state_ = State::path;
        --p_;
      }
      return true;

    case State::special_authority_slashes:
      state_ = State::special_authority_ignore_slashes;
      if (c == '/' && remaining_starts_with('/'))
        ++p_;
      else
        --p_;
      return true;

    case State::special_authority_ignore_slashes:
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        --p_;
      }
      return true;

    case State::authority:
      return parse_authority(c);

    case State::host:
      return parse_host(c);

    case State::port:
      return parse_port(c);

    case State::file:
      set_scheme("file");
      set_host("");
      if (c == '/' || c == '\\') {
        state_ = State::file_slash;
      } else if (base_ && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.has_host_ = base_->has_host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        url_.has_query_ = base_->has_query_;
        if (c == '?') {
          start_query();
          state_ = State::query;
        } else if (c == '#') {
          start_fragment();
          state_ = State::fragment;
        } else if (c != eof) {
          url_.has_query_ = false;
          url_.query_.clear();
          if (!starts_with_windows_drive_letter(rest_from(p_)))
            shorten_path();
          else
            url_.path_.clear();
          state_ = State::path;
          --p_;
        }
      } else {
        state_ = State::path;
        --p_;
      }
      return true;

    case State::file_slash:
      if (c == '/' || c == '\\') {
        state_ = State::file_host;
        return true;
      }
      if (base_ && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.has_host_ = base_->has_host_;
        std::string_view drive = first_segment(base_->path_);
        if (!starts_with_windows_drive_letter(rest_from(p_)) &&
            is_normalized_windows_drive_letter(drive)) {
          url_.path_ += '/';
          url_.path_ += drive;
        }
      }
      state_ = State::path;
      --p_;
      return true;

    case State::file_host:
      if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
          // "file://C:/": the drive letter is the path's first segment; buffer carries it there.
          state_ = State::path;
        } else if (buffer_.empty()) {
          set_host("");
          state_ = State::path_start;
        } else {
          auto host = detail::parse_host(buffer_, false);
          if (!host) return false;
          if (*host == "localhost") host->clear();
          set_host(std::move(*host));
          buffer_.clear();
          state_ = State::path_start;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case State::path_start:
      if (url_.special_) {
        state_ = State::path;
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        start_query();
        state_ = State::query;
      } else if (c == '#') {
        start_fragment();
        state_ = State::fragment;
      } else if (c != eof) {
        state_ = State::path;
        if (c != '/') --p_;
      }
      return true;

    case State::path:
      parse_path(c);
      return true;

    case State::opaque_path:
      if (c == '?') {
        start_query();
        state_ = State::query;
      } else if (c == '#') {
        start_fragment();
        state_ = State::fragment;
      } else if (c == ' ' && (remaining_starts_with('?') || remaining_starts_with('#'))) {
        // A space just before the query or fragment would be lost to trimming on re-parse.
        url_.path_ += "%20";
      } else if (c != eof) {
        append_encoded(url_.path_, static_cast<unsigned char>(c), c0_control_set);
      }
      return true;

    case State::query:
      if (c == '#') {
        start_fragment();
        state_ = State::fragment;
      } else if (c != eof) {
        append_encoded(url_.query_, take_run([](char b) { return b == '#'; }),
                       url_.special_ ? special_query_set : query_set);
      }
      return true;

    case State::fragment:
      if (c != eof) append_encoded(url_.fragment_, take_run([](char) { return false; }), fragment_set);
      return true;
  }
  return false;
}

bool Parser::parse_authority(int c) {
  if (c == '@') {
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                     static_cast<unsigned char>(b), userinfo_set);
    }
    buffer_.clear();
  } else if (c == eof || is_special_slash(c) || c == '?' || c == '#') {
    if (at_sign_seen_ && buffer_.empty()) return false;
    // Re-read what followed the last '@' as the host.
    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::host;
  } else {
    buffer_ += take_run([this](char b) { return b == '@' || ends_part(b); });
  }
  return true;
}

bool Parser::parse_host(int c) {
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return false;
    auto host = detail::parse_host(buffer_, !url_.special_);
    if (!host) return false;
    set_host(std::move(*host));
    buffer_.clear();
    state_ = State::port;
  } else if (c == eof || is_special_slash(c) || c == '?' || c == '#') {
    --p_;
    if (url_.special_ && buffer_.empty()) return false;
    auto host = detail::parse_host(buffer_, !url_.special_);
    if (!host) return false;
    set_host(std::move(*host));
    buffer_.clear();
    state_ = State::path_start;
  } else if (c == '[' || c == ']') {
    inside_brackets_ = c == '[';
    buffer_ += static_cast<char>(c);
  } else {
    buffer_ += take_run([this](char b) { return b == ':' || b == '[' || b == ']' || ends_part(b); });
  }
  return true;
}

bool Parser::parse_port(int c) {
  if (is_ascii_digit(c)) {
    // Leading zeros carry no value; more than five digits left can only overflow.
    if (!(buffer_ == "0" && c == '0')) {
      if (buffer_ == "0") buffer_.clear();
      buffer_ += static_cast<char>(c);
      if (buffer_.size() > 5) return false;
    }
    return true;
  }
  if (c == eof || is_special_slash(c) || c == '?' || c == '#') {
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char d : buffer_) port = port * 10 + static_cast<std::uint32_t>(d - '0');
      if (port > 65535) return false;
      if (default_port(url_.scheme_) == port)
        url_.port_.reset();
      else
        url_.port_ = static_cast<std::uint16_t>(port);
      buffer_.clear();
    }
    state_ = State::path_start;
    --p_;
    return true;
  }
  return false;
}

void Parser::parse_path(int c) {
  bool slash = is_special_slash(c);
  if (c != eof && !slash && c != '?' && c != '#') {
    append_encoded(buffer_, take_run([this](char b) { return ends_part(b); }), path_set);
    return;
  }
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    if (!slash) url_.path_ += '/';
  } else if (is_single_dot_segment(buffer_)) {
    if (!slash) url_.path_ += '/';
  } else {
    if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_))
      buffer_[1] = ':';
    url_.path_ += '/';
    url_.path_ += buffer_;
  }
  buffer_.clear();
  if (c == '?') {
    start_query();
    state_ = State::query;
  } else if (c == '#') {
    start_fragment();
    state_ = State::fragment;
  }
}

void Url::serialise() {
  href_.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
                query_.size() + fragment_.size() + 16);
  href_ = scheme_;
  href_ += ':';
  if (has_host_) {
    href_ += "//";
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) href_ += ':', href_ += password_;
      href_ += '@';
    }
    href_ += host_;
    if (port_) href_ += ':', href_ += std::to_string(*port_);
  } else if (!opaque_path_ && path_.starts_with("//")) {
    // Without it, the empty first segment would read back as an authority.
    href_ += "/.";
  }
  href_ += path_;
  if (has_query_) href_ += '?', href_ += query_;
  if (has_fragment_) href_ += '#', href_ += fragment_;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (!special_ || scheme_ == "file") return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_) out += ':' + std::to_string(*port_);
  return out;
}

std::string Url::host() const {
  if (!has_host_) return {};
  return port_ ? host_ + ':' + std::to_string(*port_) : host_;
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string{}; }

std::string Url::search() const { return query_.empty() ? std::string{} : '?' + query_; }

std::string Url::hash() const { return fragment_.empty() ? std::string{} : '#' + fragment_; }

std::optional<std::string> Url::query() const {
  return has_query_ ? std::optional<std::string>(query_) : std::nullopt;
}

std::optional<std::string> Url::fragment() const {
  return has_fragment_ ? std::optional<std::string>(fragment_) : std::nullopt;
}

std::optional<Url> parse(std::string_view input) { return Parser(input, nullptr).run(); }

std::optional<Url> parse(std::string_view input, const Url& base) { return Parser(input, &base).run(); }

}  // namespace url
