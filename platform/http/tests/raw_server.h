// For tests: a loopback HTTP/1.1 peer that answers every request with fixed raw bytes and then
// holds the connection open, so that a test can stall a reply before its head or inside its body,
// or send the next request on it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http::testing {

class RawServer {
 public:
  explicit RawServer(std::string reply);
  ~RawServer();

  std::string url(const std::string& path = "/") const;
  // Every request received so far, head and body as sent.
  std::vector<std::string> requests() const;
  // How many connections it has accepted.
  int connections() const;

 private:
  void serve();

  std::string reply_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace http::testing
