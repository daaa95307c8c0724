// The host side of the page-to-host channel: calls arrive from the web process module as user
// messages of the calling web view (message.h), are admitted and handed on, and answered through
// the message's reply. Nothing here walks the page's values: the body stays the bytes that came,
// and JSON is parsed only by the handler that reads it, on its own thread.
#include "core.h"
#include "message.h"

#include <gio/gunixfdlist.h>

#include <charconv>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wshell {

namespace msg = message;

// ---- bodies ----

std::shared_ptr<const Body> Body::map(int fd) {
  struct stat st {};
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & msg::required_seals) != msg::required_seals || fstat(fd, &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  std::shared_ptr<Body> body(new Body);
  body->size_ = static_cast<std::size_t>(st.st_size);
  if (body->size_ > 0) {
    void* p = mmap(nullptr, body->size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      close(fd);
      return nullptr;
    }
    body->map_ = p;
  }
  close(fd);
  return body;
}

Body::~Body() {
  if (bytes_) g_bytes_unref(bytes_);
  if (map_) munmap(map_, size_);
}

std::string_view Body::view() const {
  if (map_) return {static_cast<const char*>(map_), size_};
  if (!bytes_) return {};
  gsize n = 0;
  auto* p = static_cast<const char*>(g_bytes_get_data(bytes_, &n));
  return {p ? p : "", n};
}

// ---- arguments ----

namespace {

// A JSON reader for the text a page's JSON.stringify writes, several times faster than the
// general parser on long strings (the usual large argument): a string is copied in runs, not
// byte by byte. Strict JSON; strings must be UTF-8; nesting is bounded.
class PageJsonReader {
 public:
  PageJsonReader(std::string_view text, int max_depth)
      : p_(text.data()), end_(text.data() + text.size()), left_(max_depth) {}

  std::optional<Json> read() {
    Json out;
    space();
    if (!value(out)) return std::nullopt;
    space();
    if (p_ != end_) return std::nullopt;
    return out;
  }

 private:
  static constexpr std::uint64_t kExact = std::uint64_t{1} << 53;

  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool value(Json& out) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return word("true", out, Json(true));
      case 'f': return word("false", out, Json(false));
      case 'n': return word("null", out, Json(nullptr));
      default: return number(out);
    }
  }

  bool word(std::string_view w, Json& out, Json v) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    out = std::move(v);
    return true;
  }

  bool object(Json& out) {
    if (--left_ < 0) return false;
    ++p_;
    out = Json::object();
    space();
    if (!eat('}')) {
      do {
        space();
        std::string key;
        if (p_ == end_ || *p_ != '"' || !string(key)) return false;
        space();
        if (!eat(':')) return false;
        space();
        if (!value(out[std::move(key)])) return false;  // a repeated key: the last one holds
        space();
      } while (eat(','));
      if (!eat('}')) return false;
    }
    ++left_;
    return true;
  }

  bool array(Json& out) {
    if (--left_ < 0) return false;
    ++p_;
    out = Json::array();
    space();
    if (!eat(']')) {
      do {
        space();
        out.push_back(nullptr);
        if (!value(out.back())) return false;
        space();
      } while (eat(','));
      if (!eat(']')) return false;
    }
    ++left_;
    return true;
  }

  bool hex4(unsigned& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int d = g_ascii_xdigit_value(*p_++);
      if (d < 0) return false;
      out = out * 16 + static_cast<unsigned>(d);
    }
    return true;
  }

  static void utf8(std::string& s, unsigned c) {
    char buf[6];
    s.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
  }

  // Lone surrogates, which JSON.stringify writes as escapes, become U+FFFD.
  bool escape(std::string& s) {
    if (p_ == end_) return false;
    char c = *p_++;
    switch (c) {
      case '"': case '\\': case '/': s += c; return true;
      case 'b': s += '\b'; return true;
      case 'f': s += '\f'; return true;
      case 'n': s += '\n'; return true;
      case 'r': s += '\r'; return true;
      case 't': s += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    unsigned u = 0;
    if (!hex4(u)) return false;
    if (u >= 0xD800 && u < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
      const char* back = p_;
      p_ += 2;
      unsigned low = 0;
      if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
        utf8(s, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      p_ = back;
    }
    utf8(s, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    return true;
  }

  // Moves past the bytes that a string holds as they are (no quote, backslash or control
  // character), eight at a time while they are plain ASCII; answers whether all were ASCII.
  bool plain_run() {
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::uint64_t seen = 0;
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      // Bytes below 0x20, a quote, a backslash, or any byte of 0x80 and above end the fast path.
      if (((w - ones * 0x20) & ~w & highs) | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) | (w & highs))
        break;
      p_ += 8;
    }
    while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20)
      seen |= static_cast<unsigned char>(*p_++);
    return (seen & 0x80) == 0;
  }

  bool string(std::string& s) {
    ++p_;
    for (;;) {
      const char* run = p_;
      bool ascii = plain_run();
      if (p_ != run) {
        if (!ascii && !g_utf8_validate(run, p_ - run, nullptr)) return false;
        s.append(run, static_cast<std::size_t>(p_ - run));
      }
      if (p_ == end_) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ != '\\') return false;  // a raw control character
      ++p_;
      if (!escape(s)) return false;
    }
  }

  bool digits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  // Page numbers are doubles: an integer beyond 2^53 is written in its shortest form, which read
  // as an exact integer is not the page's value.
  bool number(Json& out) {
    const char* start = p_;
    eat('-');
    if (p_ != end_ && *p_ == '0') ++p_;
    else if (!digits()) return false;
    bool integral = true;
    if (eat('.')) {
      integral = false;
      if (!digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    if (integral) {
      if (*start == '-') {
        std::int64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc() && v >= -static_cast<std::int64_t>(kExact)) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc() && v <= kExact) {
          out = v;
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec != std::errc()) return false;
    out = d;
    return true;
  }

  const char* p_;
  const char* end_;
  int left_;
};

}  // namespace

std::optional<Json> parse_page_json(std::string_view text, int max_depth) {
  return PageJsonReader(text, max_depth).read();
}

const Json& CallCore::arguments() {
  if (!parsed && body && !body_raw) {
    parsed = true;
    if (auto j = parse_page_json(body->view())) args = std::move(*j);
    else args_unreadable = true;
  }
  return args;
}

std::string_view Call::args_text() const {
  return core_->body && !core_->body_raw ? core_->body->view() : std::string_view();
}

const std::optional<std::string>& CallCore::raw_bytes() {
  if (!raw && body && body_raw) {
    raw.emplace(body->view());
    body.reset();
  }
  return raw;
}

// ---- messages ----

namespace {

using WindowRef = std::shared_ptr<WindowCore>;

// The message of one page call, kept until it is answered; touched on the main thread only.
struct PendingReply {
  WebKitUserMessage* message;
  explicit PendingReply(WebKitUserMessage* m) : message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
  ~PendingReply() {
    if (message) g_object_unref(message);
  }
  void send(bool ok, std::string json) {
    auto* text = new std::string(std::move(json));
    GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, text->c_str(), text->size() + 1, TRUE,
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(msg::reply_name, g_variant_new("(b@ay)", ok, bytes)));
  }
  // After the event loop has ended nothing may touch WebKit any more.
  void abandon() { message = nullptr; }
};

// Answered once (the call sees to that); the reply is sent on the main thread.
AnswerSink make_sink(std::shared_ptr<AppCore> app, WebKitUserMessage* message) {
  return [app = std::move(app), pending = std::make_shared<PendingReply>(message)](bool ok, std::string json) mutable {
    auto p = std::move(pending);
    if (!p) return;
    if (app->queue.on_main_thread()) return p->send(ok, std::move(json));
    if (!app->queue.post([p, ok, json = std::move(json)](bool run) mutable {
          if (run) p->send(ok, std::move(json));
          else p->abandon();
        }))
      p->abandon();
  };
}

std::unique_ptr<Request> read_call(WebKitUserMessage* message) {
  auto request = std::make_unique<Request>();
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(msg::call_type))) {
    request->valid = false;
    return request;
  }
  const char* url = nullptr;
  GVariant* command = nullptr;
  GVariant* body = nullptr;
  guint8 kind = 0;
  g_variant_get(params, "(&s@ayy@ay)", &url, &command, &kind, &body);
  request->url = url;
  gsize n = 0;
  auto* name = static_cast<const char*>(g_variant_get_fixed_array(command, &n, 1));
  request->command.assign(name ? name : "", n);
  request->raw = msg::is_raw(kind);
  if (kind > msg::raw_memfd) {
    request->valid = false;
  } else if (msg::in_memfd(kind)) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    request->body = fd >= 0 ? Body::map(fd) : nullptr;
    request->valid = request->body != nullptr;
  } else {
    GBytes* bytes = g_variant_get_data_as_bytes(body);
    request->body = std::make_shared<Body>(bytes);
    g_bytes_unref(bytes);
  }
  g_variant_unref(command);
  g_variant_unref(body);
  return request;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), msg::call_name) != 0) return FALSE;
  auto& window = *static_cast<WindowRef*>(data);
  auto app = window->app.lock();
  if (!app) return FALSE;
  app->deliver(window, read_call(message), make_sink(app, message));
  return TRUE;
}

}  // namespace

void connect_channel(WebKitWebView* view, const std::shared_ptr<WindowCore>& window) {
  g_signal_connect_data(view, "user-message-received", G_CALLBACK(on_user_message), new WindowRef(window),
                        [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, GConnectFlags{});
}

Result<std::string> web_process_module_dir() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return Error{"cannot find the running program (/proc/self/exe)"};
  gchar* bin = g_path_get_dirname(exe);
  gchar* dir = g_build_filename(bin, WSHELL_WEB_PROCESS_FROM_BIN, nullptr);
  gchar* canonical = g_canonicalize_filename(dir, nullptr);
  gchar* module = g_build_filename(canonical, WSHELL_WEB_PROCESS_MODULE, nullptr);
  std::string folder = canonical, file = module;
  bool found = g_file_test(module, G_FILE_TEST_IS_REGULAR);
  g_free(module);
  g_free(canonical);
  g_free(dir);
  g_free(bin);
  g_free(exe);
  if (!found) return Error{"the web process module of the window shell is missing: " + file};
  return folder;
}

}  // namespace wshell
