/*
 * Sends canned raw HTTP replies from a RawServer through the real client into check_response, and
 * checks the verdict and the time it took. The status alone settles a refusal or an outage, while
 * a success status also needs a body that parses as JSON before the client's time-out. The timing
 * shows whether a body was waited for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "net/client.h"
#include "raw_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using http::testing::RawServer;
using signin::NetErrorKind;

// The classification of one raw reply, and how long it took once the head was in.
std::pair<std::variant<nlohmann::json, NetErrorKind>, Clock::duration> classify(const std::string& raw) {
  ::unsetenv("http_proxy");
  ::unsetenv("all_proxy");
  RawServer server(raw);
  // The 500 ms limit is the yardstick of both tests: waiting for a stalled body costs at least
  // that much.
  auto client = *http::Client::build({.user_agent = {}, .connect_timeout = 1s, .timeout = 500ms});
  auto sent = client.post(server.url(), {}, "");
  if (!std::holds_alternative<http::Reply>(sent)) return {NetErrorKind::Unavailable, {}};
  auto start = Clock::now();
  auto r = signin::check_response(std::move(std::get<http::Reply>(sent)));
  return {std::move(r), Clock::now() - start};
}

// The announced length may exceed what is sent: head(401, 1000) + "{" promises 1000 bytes and
// delivers one, so the body stalls.
std::string head(int status, size_t length) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

TEST(CheckResponse, RefusalsAndFailuresLeaveTheBodyUnread) {
  // Each body stalls after its first byte: reading it would take the whole time-out.
  struct Case {
    int status;
    NetErrorKind kind;
  } cases[] = {{401, NetErrorKind::Refused},     {403, NetErrorKind::Refused},     {404, NetErrorKind::Unavailable},
               {500, NetErrorKind::Unavailable}, {302, NetErrorKind::Unavailable}, {300, NetErrorKind::Unavailable}};
  for (const auto& c : cases) {
    auto [r, took] = classify(head(c.status, 1000) + "{");
    ASSERT_TRUE(std::holds_alternative<NetErrorKind>(r)) << c.status;
    EXPECT_EQ(std::get<NetErrorKind>(r), c.kind) << c.status;
    EXPECT_LT(took, 250ms) << c.status;
  }
}

TEST(CheckResponse, ASuccessNeedsAJsonBodyInTime) {
  auto [ok, _] = classify(head(200, 7) + R"({"a":1})");
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(ok));
  EXPECT_EQ(std::get<nlohmann::json>(ok), nlohmann::json({{"a", 1}}));

  auto [created, __] = classify(head(201, 4) + "null");
  EXPECT_TRUE(std::holds_alternative<nlohmann::json>(created));

  // The lengths are right here, so these fail on content and not on time.
  for (std::string body : {"<html></html>", "", "{\"a\":1} x", "\xff"}) {
    auto [r, took] = classify(head(200, body.size()) + body);
    ASSERT_TRUE(std::holds_alternative<NetErrorKind>(r)) << body;
    EXPECT_EQ(std::get<NetErrorKind>(r), NetErrorKind::BadReply) << body;
  }

  auto [stalled, took] = classify(head(200, 100) + "{");
  ASSERT_TRUE(std::holds_alternative<NetErrorKind>(stalled));
  EXPECT_EQ(std::get<NetErrorKind>(stalled), NetErrorKind::BadReply);
  EXPECT_GE(took, 500ms);
}

}  // namespace
