#include "raw_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace http::testing {

RawServer::RawServer(std::string reply) : reply_(std::move(reply)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
    std::abort();
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  (void)!::write(stop_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

std::string RawServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// One connection at a time: read a request (head and Content-Length body), answer, and keep
// the connection open until the client closes it or the server stops.
void RawServer::serve() {
  std::vector<int> open;
  for (;;) {
    pollfd fds[2] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[0].revents) break;
    int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    open.push_back(c);
    std::string got;
    size_t want = std::string::npos;
    while (want == std::string::npos || got.size() < want) {
      pollfd p[2] = {{stop_[0], POLLIN, 0}, {c, POLLIN, 0}};
      if (::poll(p, 2, 5000) <= 0 || p[0].revents) break;
      char buf[4096];
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (auto end = got.find("\r\n\r\n"); want == std::string::npos && end != std::string::npos) {
        size_t length = 0;
        if (auto cl = got.find("Content-Length: "); cl != std::string::npos && cl < end)
          length = std::strtoul(got.c_str() + cl + 16, nullptr, 10);
        want = end + 4 + length;
      }
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(got);
    }
    (void)!::write(c, reply_.data(), reply_.size());
  }
  for (int c : open) ::close(c);
}

}  // namespace http::testing
