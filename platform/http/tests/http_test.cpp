/*
 * Exercises the client over real loopback connections against a RawServer, which answers each
 * request with the same bytes and leaves the connection open. A test picks those bytes to stall,
 * cut short or complete a reply, then checks what the client returns, how long it took and what
 * the server recorded. The time limits tell a prompt outcome from one that merely ran into a
 * time-out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "http/http.h"
#include "raw_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using http::testing::RawServer;

class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    // libcurl reads these variables, and a proxy set on the machine running the tests would get
    // the requests meant for the loopback server.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  }
  http::Client client(std::chrono::milliseconds timeout = 400ms) {
    return *http::Client::build({.user_agent = "Probe/1", .connect_timeout = 1s, .timeout = timeout});
  }
};

// The body is exactly 7 bytes, so the client knows it is whole although the server does not close
// the connection.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}";

// In turn: a line break in the user agent, no time at all for the request, and a negative connect
// time-out. The defaults pass, with their connect time-out of zero.
TEST_F(Http, SettingsThatCannotBeUsed) {
  EXPECT_FALSE(http::Client::build({.user_agent = "a\nb", .connect_timeout = 1s, .timeout = 1s}));
  EXPECT_FALSE(http::Client::build({.user_agent = {}, .connect_timeout = 1s, .timeout = 0s}));
  EXPECT_FALSE(http::Client::build({.user_agent = {}, .connect_timeout = -1s, .timeout = 1s}));
  EXPECT_TRUE(http::Client::build({}));
}

TEST_F(Http, PostsExactlyTheGivenRequest) {
  RawServer server(kOk);
  http::Header headers[] = {{"Content-Type", "application/json"}, {"Authorization", "Bearer s3cret", true}};
  auto sent = client().post(server.url("/api/x?q=1"), headers, R"({"k":"v"})");
  ASSERT_TRUE(std::holds_alternative<http::Reply>(sent));
  auto& reply = std::get<http::Reply>(sent);
  EXPECT_EQ(reply.status(), 200);
  EXPECT_EQ(std::move(reply).read_body(), R"({"a":1})");

  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  const std::string& r = got[0];
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(r.rfind("POST /api/x?q=1 HTTP/1.1\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\nAuthorization: Bearer s3cret\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\nUser-Agent: Probe/1\r\n"), std::string::npos) << r;
  // The body {"k":"v"} is 9 bytes long, which the last check relies on as well.
  EXPECT_NE(r.find("\r\nContent-Length: 9\r\n"), std::string::npos) << r;
  EXPECT_EQ(r.find("Expect:"), std::string::npos) << r;
  EXPECT_EQ(r.substr(r.size() - 9), R"({"k":"v"})");
}

TEST_F(Http, NoUserAgentOfItsOwnWhenNoneIsSet) {
  RawServer server(kOk);
  auto c = *http::Client::build({.user_agent = {}, .connect_timeout = {}, .timeout = 1s});
  ASSERT_TRUE(std::holds_alternative<http::Reply>(c.post(server.url(), {}, "")));
  EXPECT_EQ(server.requests().at(0).find("User-Agent"), std::string::npos);
}

TEST_F(Http, LargeBodiesGoWithoutWaitingForContinue) {
  RawServer server(kOk);
  std::string body(5000, 'b');
  auto start = Clock::now();
  auto sent = client(3s).post(server.url(), {}, body);
  ASSERT_TRUE(std::holds_alternative<http::Reply>(sent));
  // For a large enough body libcurl by default asks for a "100 Continue" and waits about a second
  // for it. This server sends none, so such a wait would break the limit.
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_EQ(server.requests().at(0).substr(server.requests().at(0).size() - body.size()), body);
}

TEST_F(Http, HeadersThatWouldBreakTheRequestAreNotSent) {
  RawServer server(kOk);
  // The cases are a line break with a second header behind it, a lone carriage return, a NUL, a
  // space in the name and an empty name. The explicit length 10 keeps the NUL and the "b" after it
  // in the string.
  const http::Header bad[][1] = {{{"Authorization", "Bearer a\nX-Injected: 1", true}},
                                 {{"Authorization", "Bearer a\r", true}},
                                 {{"Authorization", std::string("Bearer a\0b", 10), true}},
                                 {{"Bad Name", "v"}},
                                 {{"", "v"}}};
  for (const auto& h : bad) {
    auto sent = client().post(server.url(), h, "");
    ASSERT_TRUE(std::holds_alternative<http::SendError>(sent)) << h[0].name;
    // The refusal must not repeat the credential.
    EXPECT_EQ(std::get<http::SendError>(sent).message.find("Bearer"), std::string::npos);
  }
  // The headers are checked before a connection is made, so the server has seen nothing.
  EXPECT_TRUE(server.requests().empty());
  // An empty value is valid and has to reach the server as a header, not vanish from the request.
  http::Header empty[] = {{"X-Empty", ""}};
  ASSERT_TRUE(std::holds_alternative<http::Reply>(client().post(server.url(), empty, "")));
  EXPECT_NE(server.requests().at(0).find("\r\nX-Empty:"), std::string::npos);
}

TEST_F(Http, NoReplyHeadWithinTheTimeOut) {
  // An empty reply makes the server take the request and stay silent with the connection open.
  RawServer server("");
  auto start = Clock::now();
  auto sent = client(400ms).post(server.url(), {}, "");
  auto waited = Clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<http::SendError>(sent));
  // The lower bound catches a client that gives up early, the upper one a client that overruns.
  EXPECT_GE(waited, 400ms);
  EXPECT_LT(waited, 1s);
}

TEST_F(Http, TheBodyGetsItsOwnTimeOutFromTheRead) {
  // Promises 10 bytes and sends 2, so the head completes and the body stalls.
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
  auto c = client(400ms);
  auto sent = c.post(server.url(), {}, "");
  ASSERT_TRUE(std::holds_alternative<http::Reply>(sent));
  EXPECT_EQ(std::get<http::Reply>(sent).status(), 200);
  // If the time-out still ran from `post`, the read would give up after about 100 ms and miss the
  // 400 ms lower bound below.
  std::this_thread::sleep_for(300ms);  // not counted against the body
  auto start = Clock::now();
  EXPECT_EQ(std::move(std::get<http::Reply>(sent)).read_body(), std::nullopt);
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, 400ms);
  EXPECT_LT(waited, 1s);
}

TEST_F(Http, AnUnreadReplyIsDroppedAtOnce) {
  // Of 100000 promised bytes one arrives. Dropping the reply must not wait for the others, which
  // would take up the 3 s time-out.
  RawServer server("HTTP/1.1 401 Unauthorized\r\nContent-Length: 100000\r\n\r\nx");
  auto start = Clock::now();
  {
    auto sent = client(3s).post(server.url(), {}, "");
    ASSERT_TRUE(std::holds_alternative<http::Reply>(sent));
    EXPECT_EQ(std::get<http::Reply>(sent).status(), 401);
  }
  EXPECT_LT(Clock::now() - start, 500ms);
}

TEST_F(Http, InterimRepliesAreSkipped) {
  // Both heads arrive in one write; the status has to come from the second.
  RawServer server("HTTP/1.1 100 Continue\r\n\r\n" + kOk);
  auto sent = client().post(server.url(), {}, "x");
  ASSERT_TRUE(std::holds_alternative<http::Reply>(sent));
  EXPECT_EQ(std::get<http::Reply>(sent).status(), 200);
  EXPECT_EQ(std::move(std::get<http::Reply>(sent)).read_body(), R"({"a":1})");
}

TEST_F(Http, AConnectionClosedMidBodyFailsTheRead) {
  auto server = std::make_unique<RawServer>("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
  auto sent = client(3s).post(server->url(), {}, "");
  ASSERT_TRUE(std::holds_alternative<http::Reply>(sent));
  // The head is in by now, so the failure falls to the read. The client's 3 s time-out is well
  // above the 1 s limit, which shows that the closed connection ended the read.
  server.reset();  // closes the connection before the body is whole
  auto start = Clock::now();
  EXPECT_EQ(std::move(std::get<http::Reply>(sent)).read_body(), std::nullopt);
  EXPECT_LT(Clock::now() - start, 1s);
}

// The sign-in calls come one after another to one server: the second goes on the first's
// connection, unless that one was dropped with its unread reply.
TEST_F(Http, ARequestAfterAFinishedOneReusesItsConnection) {
  RawServer server(kOk);
  auto c = client();
  for (int i = 0; i < 3; ++i) {
    // A fresh copy for each request shows that copies share the idle connection. Reading each body
    // to its end is what leaves it usable.
    auto sent = http::Client(c).post(server.url(), {}, "x");
    ASSERT_TRUE(std::holds_alternative<http::Reply>(sent));
    EXPECT_EQ(std::move(std::get<http::Reply>(sent)).read_body(), R"({"a":1})");
  }
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connections(), 1);

  RawServer partial("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab");
  // The reply is a temporary, destroyed unread at the end of this statement. 98 of its 100 bytes
  // are outstanding, so its connection is closed and the next request opens a second one.
  ASSERT_TRUE(std::holds_alternative<http::Reply>(c.post(partial.url(), {}, "unread")));
  auto sent = c.post(partial.url(), {}, "x");
  ASSERT_TRUE(std::holds_alternative<http::Reply>(sent));
  EXPECT_EQ(std::get<http::Reply>(sent).status(), 200);
  EXPECT_EQ(partial.requests().size(), 2u);
  EXPECT_EQ(partial.connections(), 2);
}

TEST_F(Http, NothingListening) {
  std::string url;
  {
    // Lends a port number that was just in use and is closed again after this block, so the
    // connection is refused at once.
    RawServer gone(kOk);
    url = gone.url();
  }
  auto start = Clock::now();
  auto sent = client(3s).post(url, {}, "");
  ASSERT_TRUE(std::holds_alternative<http::SendError>(sent));
  EXPECT_FALSE(std::get<http::SendError>(sent).message.empty());
  EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
