/*
 * Serves fixed bytes to HTTP clients on a loopback port from one background thread. That thread
 * polls a stop pipe, the listener and the open connections together, cuts whole requests out of
 * what it reads, records each and then answers it. The records and the connection count are shared
 * with the test's thread under `mutex_`.
 */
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
  // The port is left at 0, so the system picks a free one, which `getsockname` reads back; tests
  // can run side by side.
  socklen_t n = sizeof a;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
    std::abort();
  port_ = ntohs(a.sin_port);
  // Started last, since the thread uses the sockets and the pipe at once.
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  (void)!::write(stop_[1], "x", 1);
  // The byte in the pipe has woken the poll. The descriptors may be closed only after the thread
  // has stopped using them.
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

int RawServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Every connection is read for requests (head and Content-Length body); each whole one is
// answered, and the connection stays open until the client closes it or the server stops.
void RawServer::serve() {
  struct Peer {
    int fd;
    std::string got;
  };
  std::vector<Peer> open;
  for (;;) {
    // Rebuilt on each turn: entry 0 is the pipe, entry 1 the listener, and entry i from 2 on
    // belongs to `open[i - 2]`.
    std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (auto& peer : open) fds.push_back({peer.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0 || fds[0].revents) break;
    if (fds[1].revents) {
      if (int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) {
        // Goes behind the peers polled this turn, so their indices hold; the new one is polled
        // from the next turn on.
        open.push_back({c, {}});
        std::lock_guard lock(mutex_);
        ++connections_;
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Peer& peer = open[i - 2];
      char buf[4096];
      ssize_t n = ::read(peer.fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(peer.fd);
        // Only marked here, because erasing at once would shift the peers behind it; the marked
        // ones go after the loop.
        peer.fd = -1;
        continue;
      }
      peer.got.append(buf, static_cast<size_t>(n));
      // One read may bring part of a request or several; what is incomplete stays in `got` for the
      // next read.
      for (;;) {
        auto end = peer.got.find("\r\n\r\n");
        if (end == std::string::npos) break;
        size_t length = 0;
        // A match behind the end of the head is body text and does not count. Without the header
        // the length is 0; 16 is the length of the searched text.
        if (auto cl = peer.got.find("Content-Length: "); cl != std::string::npos && cl < end)
          length = std::strtoul(peer.got.c_str() + cl + 16, nullptr, 10);
        // With the blank line found at 100 and a length of 9, the request is whole at 113 bytes.
        if (peer.got.size() < end + 4 + length) break;
        {
          // Recorded before the answer goes out, so a test that has its reply also finds the
          // request.
          std::lock_guard lock(mutex_);
          requests_.push_back(peer.got.substr(0, end + 4 + length));
        }
        peer.got.erase(0, end + 4 + length);
        (void)!::write(peer.fd, reply_.data(), reply_.size());
      }
    }
    std::erase_if(open, [](const Peer& peer) { return peer.fd < 0; });
  }
  for (auto& peer : open) ::close(peer.fd);
}

}  // namespace http::testing
