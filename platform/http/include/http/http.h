// A thin blocking front over libcurl (TLS from OpenSSL, verification on). A request is sent and
// its reply's head received within the client's time-out; the body is then read on demand, within
// the same time-out again, counted from the moment the read starts.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace http {

struct Settings {
  std::string user_agent;                          // empty: no User-Agent header
  std::chrono::milliseconds connect_timeout{0};    // zero: bounded by `timeout` alone
  std::chrono::milliseconds timeout{30'000};
};

struct Header {
  std::string name;
  std::string value;
  // A sensitive value (a credential) is wiped from the client's memory once the request ends.
  // No header value ever appears in an error text; the client writes no log.
  bool sensitive = false;
};

// The request could not be formed or sent, or no reply head came in time.
struct SendError {
  std::string message;
};

struct Transfer;
struct ConnectionCache;

class Reply {
 public:
  explicit Reply(std::unique_ptr<Transfer> t);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  ~Reply();

  int status() const;  // until the body is read
  // The whole body, or nothing on a transfer failure or when the time-out passes. A reply whose
  // body is never read is dropped with its connection.
  std::optional<std::string> read_body() &&;

 private:
  std::unique_ptr<Transfer> t_;
};

class Client {
 public:
  // Nothing when the settings cannot be used or the HTTP library cannot start.
  static std::optional<Client> build(Settings settings);

  std::variant<Reply, SendError> post(std::string_view url, std::span<const Header> headers,
                                      std::string_view body) const;

 private:
  explicit Client(Settings s);
  Settings settings_;
  // A finished request leaves its connection here, and the next request to the same server
  // takes it up, skipping the connect and the TLS handshake. Copies share it.
  std::shared_ptr<ConnectionCache> idle_;
};

}  // namespace http
