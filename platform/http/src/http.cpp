/*
 * Runs one POST per libcurl easy handle on a multi handle that is driven by hand, so that a
 * request can pause once its head is in and go on with its body later. `post` checks the headers,
 * fills a Transfer and pumps it until `on_header` has seen a final head. The Transfer then moves
 * into the Reply, and `read_body` pumps the same one to its end. Destroying the Transfer puts the
 * multi handle, with the connections still open in it, back into the cache that copies of a Client
 * share.
 */
#include "http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace http {

using Clock = std::chrono::steady_clock;

// A multi handle no request is using; its connection cache holds what the last one left open.
struct ConnectionCache {
  // Guards the `multi` pointer only. A request takes the handle out under the lock and works on it
  // without the lock, so two requests at once do not share one handle.
  std::mutex mutex;
  CURLM* multi = nullptr;
  ~ConnectionCache() {
    if (multi) curl_multi_cleanup(multi);
  }
};

// Stays at one heap address from `post` to the end of the reply: libcurl holds pointers to the
// object itself, to `error` and to the bytes of `request_body`.
struct Transfer {
  // Keeps the cache alive for a reply that outlives its client.
  std::shared_ptr<ConnectionCache> home;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::vector<curl_slist*> sensitive;  // nodes of `headers` to wipe
  std::string request_body;
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  std::chrono::milliseconds timeout{};
  long status = 0;
  bool head_done = false;
  bool finished = false;
  CURLcode result = CURLE_OK;

  // The order matters: the easy handle leaves the multi handle before that is offered to another
  // request, and the header list, which the easy handle refers to, is freed last. Taking out an
  // unfinished transfer closes its connection, so a half-read reply cannot leak into the next
  // request.
  ~Transfer() {
    if (easy) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    if (multi && home) {
      std::lock_guard lock(home->mutex);
      // The slot holds one handle. Of two overlapping requests the first to end fills it; the
      // second finds it taken, and its handle is cleaned up below along with its connections.
      if (!home->multi) home->multi = std::exchange(multi, nullptr);
    }
    if (multi) curl_multi_cleanup(multi);
    for (curl_slist* node : sensitive) explicit_bzero(node->data, std::strlen(node->data));
    curl_slist_free_all(headers);
  }
};

namespace {

bool is_token(std::string_view s) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Visible characters, blanks and tabs; no control character can end or split the line.
bool is_field_value(std::string_view s) {
  // The unsigned type matters: bytes from 0x80 up, as in UTF-8 text, pass, where a signed char
  // would make them negative and refuse them. An empty value passes too.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); });
}

// libcurl hands over one header line per call. Returning anything but the full byte count would
// abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A blank line ends a head; interim (1xx) heads are followed by the real one.
  if (line == "\r\n" || line == "\n") {
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);
    if (t.status >= 200) t.head_done = true;
  }
  return size * count;
}

// Can run during `post` already, when head and body arrive together; those bytes wait in `body`
// for `read_body`.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

// Drives the transfer until `done()` holds or it ends; false when the deadline passes first.
template <class Done>
bool pump(Transfer& t, Clock::time_point deadline, Done done) {
  for (;;) {
    int running = 0;
    if (curl_multi_perform(t.multi, &running) != CURLM_OK) {
      // A failure of the multi handle is recorded as the end of the transfer, so callers find it
      // in `result` like any other error.
      t.finished = true;
      t.result = CURLE_FAILED_INIT;
    }
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(t.multi, &queued)) {
      if (m->msg == CURLMSG_DONE) {
        t.finished = true;
        t.result = m->data.result;
      }
    }
    // Checked before the deadline, so a transfer that completes in the last pass still counts.
    // True may also mean that it ended without `done()` holding; the caller has to look.
    if (done() || t.finished) return true;
    // Rounded up: with 0.3 ms left this waits 1 ms, where rounding down would give up before the
    // deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // Returns early on network activity. With 2500 ms left and a silent server the waits are 1000,
    // 1000 and 500 ms; the cap also keeps the value within an int.
    curl_multi_poll(t.multi, nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 1000)), nullptr);
  }
}

bool start_library() {
  // Initialised once, even with several threads calling; a failure is remembered for the rest of
  // the process.
  static bool ok = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return v && (v->features & CURL_VERSION_SSL);
  }();
  return ok;
}

}  // namespace

Reply::Reply(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&&) noexcept = default;
Reply::~Reply() = default;

int Reply::status() const { return static_cast<int>(t_->status); }

std::optional<std::string> Reply::read_body() && {
  // Taken into a local, so the transfer ends with this call whatever the outcome, and a finished
  // one gives its connection back.
  auto t = std::move(t_);
  if (!pump(*t, Clock::now() + t->timeout, [] { return false; })) return std::nullopt;
  if (t->result != CURLE_OK) return std::nullopt;
  return std::move(t->body);
}

Client::Client(Settings s) : settings_(std::move(s)), idle_(std::make_shared<ConnectionCache>()) {}

std::optional<Client> Client::build(Settings settings) {
  if (!start_library()) return std::nullopt;
  if (settings.timeout.count() <= 0 || settings.connect_timeout.count() < 0) return std::nullopt;
  if (!is_field_value(settings.user_agent)) return std::nullopt;
  return Client(std::move(settings));
}

std::variant<Reply, SendError> Client::post(std::string_view url, std::span<const Header> headers,
                                            std::string_view body) const {
  auto t = std::make_unique<Transfer>();
  t->timeout = settings_.timeout;
  t->request_body.assign(body);

  for (const Header& h : headers) {
    // The text quotes the name only if it is a valid token, and leaves the value out.
    if (!is_token(h.name) || !is_field_value(h.value)) return SendError{"invalid header " + std::string(is_token(h.name) ? h.name : "name")};
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = h.name + (h.value.empty() ? ";" : ": " + h.value);
    curl_slist* grown = curl_slist_append(t->headers, line.c_str());
    // The list has its own copy by now. Wiping before the check below covers a failed append too.
    if (h.sensitive) explicit_bzero(line.data(), line.size());
    if (!grown) return SendError{"out of memory"};
    t->headers = grown;
    if (h.sensitive) {
      // The append returns the head of the list, so the new node is found by walking to the end.
      // Later appends do not move it.
      curl_slist* last = grown;
      while (last->next) last = last->next;
      t->sensitive.push_back(last);
    }
  }
  // Never wait for a "100 Continue" that a server may not send.
  t->headers = curl_slist_append(t->headers, "Expect:");

  t->home = idle_;
  {
    std::lock_guard lock(idle_->mutex);
    // Leaves the slot empty, so a request made meanwhile creates a handle of its own.
    t->multi = std::exchange(idle_->multi, nullptr);
  }
  if (!t->multi) t->multi = curl_multi_init();
  t->easy = curl_easy_init();
  if (!t->multi || !t->easy || !t->headers) return SendError{"cannot start a transfer"};
  std::string target(url);
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  // Keeps libcurl from using signals for its time-outs, which would not suit a process with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (curl_easy_setopt(e, CURLOPT_URL, target.c_str()) != CURLE_OK) return SendError{"invalid address"};
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // Unlike the address and the user agent, the body is not copied by libcurl, hence the copy in
  // the Transfer. The explicit size lets it hold NUL bytes.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  if (!settings_.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  if (settings_.connect_timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (curl_multi_add_handle(t->multi, e) != CURLM_OK) return SendError{"cannot start a transfer"};

  Transfer& tr = *t;
  if (!pump(tr, Clock::now() + settings_.timeout, [&] { return tr.head_done; }))
    return SendError{"no reply within the time-out"};
  if (!tr.head_done) {
    if (tr.result == CURLE_OK) return SendError{"the connection closed before a reply"};
    return SendError{tr.error[0] ? std::string(tr.error) : curl_easy_strerror(tr.result)};
  }
  // The body may have failed already in the same pass; `result` keeps that, and `read_body` then
  // returns nothing.
  return Reply(std::move(t));
}

}  // namespace http
