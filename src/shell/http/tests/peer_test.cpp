/*
 * Drives the real client against loopback peers and checks both sides: the reply or failure the
 * client reports, and the events the peer records, such as a transfer finished, aborted or closed.
 * The fixture holds one runtime and one client; its helpers run a single task to its end, while
 * the tests of concurrency and closing spawn tasks and wait on futures. A test that checks several
 * events of one peer reads each before it provokes the next, so that an old event is not taken for
 * a new one. Environment variables are shared by the whole process, so the proxy ones are cleared
 * before each test.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/http/make_http_client.h"
#include "shell/http/tests/test_peer.h"
#include "shell/runtime/first_of.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/sleep.h"
#include "shell/runtime/tests/run_to_end.h"

namespace varno::shell {
namespace {

using namespace std::chrono_literals;
using testing::TestPeer;
using Clock = std::chrono::steady_clock;
using Piece = Result<std::optional<std::string>>;

// The header names of a request head as the peer's /echo returns it, in order.
std::vector<std::string> header_names(const std::string& head) {
  std::vector<std::string> names;
  std::istringstream lines(head);
  // getline removes only the "\n", so the blank line that ends the head arrives as "\r".
  std::string line;
  std::getline(lines, line);  // the request line
  while (std::getline(lines, line) && line != "\r") names.push_back(line.substr(0, line.find(':')));
  return names;
}

// The process's connections to the loopback port, each as whether it is closed on exec.
std::vector<bool> connections_closed_on_exec(int port) {
  std::vector<bool> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // getpeername gives the remote end, so only sockets that connect to the port count. Files,
    // pipes and the descriptor that lists this directory fail the call and are passed over.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port)
      continue;
    found.push_back((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return found;
}

// Every piece of the stream until it ends; the failure, if it failed.
struct Drained {
  std::vector<std::string> pieces;
  std::optional<std::string> failure;
};

// The task keeps a reference, so the stream must outlive it. Pieces that came before a failure are
// returned along with it.
Task<Drained> drain(HttpBodyStream& stream) {
  Drained drained;
  for (;;) {
    auto piece = co_await stream.next_piece();
    if (!piece) {
      drained.failure = piece.error();
      co_return drained;
    }
    // A successful result without a piece is the clean end, as distinct from an error.
    if (!*piece) co_return drained;
    drained.pieces.push_back(std::move(**piece));
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The client already exists by now, as the fixture's members are made before SetUp. That is
  // early enough because a proxy is looked up for a request, not when the client is made.
  void SetUp() override { testing::clear_proxy_variables(); }

  Result<HttpReply> fetch(HttpRequest request) { return testing::run_to_end(runtime, client->fetch(std::move(request))); }
  // A fatal gtest assertion needs a function returning void, so a failed open throws, which ends
  // the test with the reason.
  std::unique_ptr<HttpBodyStream> open(HttpRequest request) {
    auto stream = testing::run_to_end(runtime, client->open(std::move(request)));
    if (!stream) throw std::runtime_error("open failed: " + stream.error());
    return std::move(*stream);
  }
  Drained drain_stream(HttpBodyStream& stream) { return testing::run_to_end(runtime, drain(stream)); }

  Runtime runtime{2, 1};
  // Before the runtime's end, as the client asks.
  std::unique_ptr<HttpClient> client = make_http_client();
};

TEST_F(HttpClientTest, SendsAcceptAloneUnlessTheRequestNamesItsOwn) {
  TestPeer peer(TestPeer::Kind::https);

  auto plain = fetch({.url = peer.url("/echo")});
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->head.status, 200);
  EXPECT_EQ(plain->head.header("content-type"), "text/plain");
  EXPECT_TRUE(plain->body.starts_with("GET /echo HTTP/1.1\r\n")) << plain->body;
  // Comparing the full list of names also catches a header that was added on the way without being
  // asked for.
  EXPECT_EQ(header_names(plain->body), (std::vector<std::string>{"Host", "Accept"}));
  EXPECT_NE(plain->body.find("\r\nAccept: */*\r\n"), std::string::npos) << plain->body;

  // X-Empty has no value and must still arrive: libcurl would drop a bare "X-Empty:", which is why
  // the client writes "X-Empty;" for it.
  auto own = fetch(
      {.url = peer.url("/echo"), .headers = {{"Accept", "text/event-stream"}, {"Cookie", "s=1"}, {"X-Empty", ""}}});
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(header_names(own->body), (std::vector<std::string>{"Host", "Accept", "Cookie", "X-Empty"}));
  EXPECT_NE(own->body.find("\r\nAccept: text/event-stream\r\n"), std::string::npos) << own->body;
  EXPECT_EQ(own->body.find("*/*"), std::string::npos) << own->body;
}

TEST_F(HttpClientTest, ARedirectIsAReplyLikeAnyOther) {
  TestPeer peer(TestPeer::Kind::https);
  auto reply = fetch({.url = peer.url("/redirect")});
  ASSERT_TRUE(reply.ok()) << reply.error();
  // A client that followed the redirect would report the status and body of /echo here instead of
  // 302 and "moved".
  EXPECT_EQ(reply->head.status, 302);
  EXPECT_EQ(reply->head.header("Location"), "/echo");
  EXPECT_EQ(reply->body, "moved");
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
  // The file URL needs no server, so it would succeed on a machine that has the file if the scheme
  // were let through.
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "dict://127.0.0.1/"}) {
    auto reply = fetch({.url = url});
    EXPECT_FALSE(reply.ok()) << url;
  }
}

TEST_F(HttpClientTest, ABodyOverTheLimitFailsWithoutBeingReadToTheEnd) {
  TestPeer peer(TestPeer::Kind::https);
  // The limit is inclusive: 1000 bytes under a limit of 1000 pass, both as a whole reply and as a
  // stream.
  auto exact = fetch({.url = peer.url("/bytes/1000"), .body_limit = 1000});
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->body, std::string(1000, 'x'));
  // Reading this event also clears the way for the next check, which expects the same words.
  EXPECT_EQ(peer.next_event()->words, (std::vector<std::string>{"finished", "/bytes/1000"}));
  auto exact_stream = open({.url = peer.url("/bytes/1000"), .body_limit = 1000});
  auto exact_drained = drain_stream(*exact_stream);
  EXPECT_EQ(exact_drained.failure, std::nullopt);
  EXPECT_EQ(peer.next_event()->words, (std::vector<std::string>{"finished", "/bytes/1000"}));

  // 64 MiB is more than the connection's buffers hold, so only a client that stopped reading ends it early.
  // One announces its length, the other does not.
  for (const char* path : {"/bytes/67108864", "/flood"}) {
    SCOPED_TRACE(path);
    auto over = fetch({.url = peer.url(path), .body_limit = 1000});
    EXPECT_EQ(over.error(), "Maximum file size exceeded");
    auto event = peer.next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->words.at(0), "aborted");

    // A stream gets its head, then at most the limit's bytes, then the failure.
    auto stream = open({.url = peer.url(path), .body_limit = 1000});
    EXPECT_EQ(stream->head().status, 200);
    auto drained = drain_stream(*stream);
    std::size_t received = 0;
    for (const auto& piece : drained.pieces) received += piece.size();
    // Only an upper bound: the failure may come before the full 1000 bytes have been handed over.
    EXPECT_LE(received, 1000u);
    EXPECT_EQ(drained.failure, "Maximum file size exceeded");
    // The abort of the fetch was read above, so this one belongs to the stream.
    event = peer.next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->words.at(0), "aborted");
  }
}

TEST_F(HttpClientTest, StreamedPiecesArriveAsSentAndAStreamEndsCleanly) {
  TestPeer peer(TestPeer::Kind::https);
  auto stream = open({.url = peer.url("/pieces"), .head_timeout = 5s, .idle_timeout = 5s});
  EXPECT_EQ(stream->head().status, 200);
  EXPECT_EQ(stream->head().header("Content-Type"), "text/event-stream");
  EXPECT_EQ(testing::run_to_end(runtime, stream->next_piece()).value(), "alpha");
  // A wait that loses a race (the next piece is 300 ms away) leaves the stream as it was.
  auto race = first_of(stream->next_piece(), sleep_for(50ms));
  // Index 1 is the sleep, the second of the two raced. The wait for a piece lost and is dropped
  // with the race.
  EXPECT_EQ(testing::run_to_end(runtime, std::move(race)).index(), 1u);
  auto drained = drain_stream(*stream);
  // "beta" arrives whole although the wait that would have received it was dropped, so no piece
  // goes missing with a cancelled wait.
  EXPECT_EQ(drained.pieces, (std::vector<std::string>{"beta", "gamma"}));
  EXPECT_EQ(drained.failure, std::nullopt);
}

TEST_F(HttpClientTest, ASlowReaderHoldsTheSenderBackWithoutLosingBytesOrCountingAsIdle) {
  TestPeer peer(TestPeer::Kind::https);
  // 8 << 20 is 8388608 bytes, 8 MiB, several times what the client holds unread before it makes
  // the sender wait.
  constexpr std::size_t kBody = 8 << 20;
  auto stream = open({.url = peer.url("/bytes/" + std::to_string(kBody)), .idle_timeout = 200ms});
  std::size_t total = 0;
  std::size_t largest = 0;
  for (;;) {
    // Longer than the idle limit: the sender waits for this reader, which is not silence.
    std::this_thread::sleep_for(300ms);
    auto piece = testing::run_to_end(runtime, stream->next_piece());
    ASSERT_TRUE(piece.ok()) << piece.error();
    // The empty result marks the end of the body. The loop has no other normal way out, so a lost
    // end would keep it waiting.
    if (!*piece) break;
    total += (*piece)->size();
    // The largest piece stands for the most body held at once. The bound checked at the end is 8
    // MiB / 4 = 2 MiB, which leaves room above the mebibyte at which the client holds back.
    largest = std::max(largest, (*piece)->size());
    EXPECT_EQ((*piece)->find_first_not_of('x'), std::string::npos);
  }
  EXPECT_EQ(total, kBody);
  // Held back at about a mebibyte of unread body, far below the whole.
  EXPECT_LT(largest, kBody / 4);
}

TEST_F(HttpClientTest, ACutConnectionIsAFailureACleanEndIsNot) {
  TestPeer peer(TestPeer::Kind::https);
  struct Case {
    const char* path;
    const char* body;
    bool fails;
  };
  for (const auto& [path, expected, fails] :
       {Case{"/cut-length", "0123456789", true}, Case{"/cut-chunked", "part", true},
        Case{"/clean-chunked", "parts", false}}) {
    SCOPED_TRACE(path);
    auto stream = open({.url = peer.url(path)});
    auto drained = drain_stream(*stream);
    std::string body;
    for (const auto& piece : drained.pieces) body += piece;
    // What came before the cut is still delivered: a stream's reader gets the partial body first
    // and learns of the failure after it.
    EXPECT_EQ(body, expected);
    EXPECT_EQ(drained.failure.has_value(), fails) << drained.failure.value_or("");

    auto whole = fetch({.url = peer.url(path)});
    // The same path fetched whole fails outright when the connection is cut, so a caller of fetch
    // cannot mistake a partial body for a complete one.
    EXPECT_EQ(whole.ok(), !fails) << whole.error();
  }
}

TEST_F(HttpClientTest, EachTimeOutStrikes) {
  TestPeer peer(TestPeer::Kind::https);

  auto started = Clock::now();
  auto no_head = fetch({.url = peer.url("/slow-head"), .head_timeout = 300ms});
  EXPECT_EQ(no_head.error(), "No reply head within 300 ms");
  // The lower bound shows the limit does not strike early; the loose upper one allows for a busy
  // machine.
  EXPECT_GE(Clock::now() - started, 300ms);
  EXPECT_LT(Clock::now() - started, 2s);

  auto idle = open({.url = peer.url("/idle"), .idle_timeout = 300ms});
  auto drained = drain_stream(*idle);
  // The head and one piece have arrived by the time the idle limit strikes, so the piece is kept
  // and the failure follows it.
  EXPECT_EQ(drained.pieces, (std::vector<std::string>{"first"}));
  EXPECT_EQ(drained.failure, "No data received for 300 ms");

  // Pieces every 100 ms keep the idle limit away but not the total one.
  started = Clock::now();
  // The total limit of 500 ms is half the idle limit of 1 s, so the idle one cannot be what ends
  // this request.
  auto total = fetch({.url = peer.url("/trickle"), .total_timeout = 500ms, .idle_timeout = 1s});
  EXPECT_NE(total.error().find("timed out"), std::string::npos) << total.error();
  EXPECT_LT(Clock::now() - started, 2s);

  // The same path and idle limit with more total time runs to its end, 30 dots, which shows that
  // only the total limit ended the request above.
  auto steady = fetch({.url = peer.url("/trickle"), .total_timeout = 20s, .idle_timeout = 1s});
  ASSERT_TRUE(steady.ok()) << steady.error();
  EXPECT_EQ(steady->body, std::string(30, '.'));
}

TEST_F(HttpClientTest, OnlyTheCompiledInRootsAreTrusted) {
  TestPeer stranger(TestPeer::Kind::stranger_https);
  TestPeer trusted(TestPeer::Kind::https);
  // Where OpenSSL's default store would look: the stranger's authority.
  const std::string tls_dir = VARNO_TEST_TLS_DIR;
  // Set before this client's first request, which is when its store of roots is made, so a client
  // that consulted these variables would pick them up and accept the stranger.
  setenv("SSL_CERT_FILE", (tls_dir + "/stranger-ca.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", tls_dir.c_str(), 1);

  auto refused = fetch({.url = stranger.url("/echo")});
  // Looking for the word "certificate" tells a refused certificate from a failure to connect at
  // all.
  EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
  // The same client accepts the other peer, so the refusal is not a general failure of TLS.
  auto accepted = fetch({.url = trusted.url("/echo")});
  EXPECT_TRUE(accepted.ok()) << accepted.error();
}

TEST_F(HttpClientTest, ExtraRootsAreTrustedBesidesTheCompiledInOnes) {
  TestPeer stranger(TestPeer::Kind::stranger_https);
  TestPeer trusted(TestPeer::Kind::https);
  // A certificate is a few hundred bytes; the cap only guards against a wrong path.
  std::ifstream file(std::string(VARNO_TEST_TLS_DIR) + "/stranger-ca.pem");
  std::string stranger_root(16 * 1024, '\0');
  // The file is shorter than the buffer, so the read ends in a failed state, but gcount still
  // tells how many bytes came. The resize then cuts off the unused NULs.
  file.read(stranger_root.data(), static_cast<std::streamsize>(stranger_root.size()));
  stranger_root.resize(static_cast<std::size_t>(file.gcount()));
  // A missing file leaves an empty string and stops the test here, not later with a misleading
  // certificate error.
  ASSERT_NE(stranger_root.find("-----BEGIN CERTIFICATE-----"), std::string::npos);

  std::unique_ptr<HttpClient> widened = make_http_client(stranger_root);
  auto accepted = testing::run_to_end(runtime, widened->fetch({.url = stranger.url("/echo")}));
  EXPECT_TRUE(accepted.ok()) << accepted.error();
  // The extra root is added to the compiled-in ones and does not replace them.
  auto still_trusted = testing::run_to_end(runtime, widened->fetch({.url = trusted.url("/echo")}));
  EXPECT_TRUE(still_trusted.ok()) << still_trusted.error();

  // Another client of the same process is not widened.
  auto refused = fetch({.url = stranger.url("/echo")});
  EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
}

TEST_F(HttpClientTest, ProxyVariablesAreHonoured) {
  TestPeer secure(TestPeer::Kind::https);
  TestPeer plain(TestPeer::Kind::http);
  TestPeer proxy(TestPeer::Kind::proxy);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  setenv("https_proxy", proxy_url.c_str(), 1);
  setenv("http_proxy", proxy_url.c_str(), 1);

  // An https request asks the proxy for a tunnel with CONNECT, so the proxy learns the host and
  // port but not the path.
  auto tunnelled = fetch({.url = secure.url("/echo")});
  ASSERT_TRUE(tunnelled.ok()) << tunnelled.error();
  // The origin's head, not the proxy's answer to CONNECT.
  EXPECT_EQ(tunnelled->head.status, 200);
  EXPECT_EQ(tunnelled->head.header("Content-Type"), "text/plain");
  EXPECT_TRUE(tunnelled->body.starts_with("GET /echo HTTP/1.1\r\n")) << tunnelled->body;
  auto connect = proxy.next_event();
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->words, (std::vector<std::string>{"connect", "127.0.0.1:" + std::to_string(secure.port())}));

  // A plain http request is handed to the proxy itself, which therefore sees the full URL.
  auto forwarded = fetch({.url = plain.url("/echo")});
  ASSERT_TRUE(forwarded.ok()) << forwarded.error();
  auto forward = proxy.next_event();
  ASSERT_TRUE(forward);
  EXPECT_EQ(forward->words, (std::vector<std::string>{"forward", plain.url("/echo")}));

  // The same client has already used the proxy twice, so the next request goes direct only if the
  // settings are consulted again for each request.
  setenv("no_proxy", "127.0.0.1", 1);
  auto direct = fetch({.url = secure.url("/echo")});
  ASSERT_TRUE(direct.ok()) << direct.error();
  // No event may come, so the full 300 ms pass here. A shorter wait could miss a late connection
  // to the proxy.
  EXPECT_EQ(proxy.next_event(300ms), std::nullopt);
}

TEST_F(HttpClientTest, DroppingTheAwaitingSideClosesTheConnectionAtOnce) {
  TestPeer peer(TestPeer::Kind::https);

  // A stream dropped after its head.
  auto stream = open({.url = peer.url("/hold")});
  // Taken before the reset, so that the 100 ms cover the whole way from dropping the stream to the
  // peer seeing the close.
  const auto dropped = Clock::now();
  stream.reset();
  auto closed = peer.next_event();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->words, (std::vector<std::string>{"closed", "/hold"}));
  // The peer stamps the event itself, so the time this thread takes to read it does not count.
  EXPECT_LT(closed->at - dropped, 100ms);

  // A request waiting for its head that loses a race, the moment the peer has it.
  Clock::time_point won;
  // Captures by reference, so peer and won must outlive the blocking call. won is written on
  // another thread and read only after the race has delivered its result.
  auto peer_has_it = [&peer, &won] {
    auto event = peer.next_event();
    won = Clock::now();
    return event;
  };
  auto request = client->fetch({.url = peer.url("/silent")});
  auto race = first_of(std::move(request), runtime.run_blocking(std::move(peer_has_it)));
  auto winner = testing::run_to_end(runtime, std::move(race));
  // Index 1 means the blocking call won: the peer has the request, no head has come, and the fetch
  // is dropped while still waiting.
  ASSERT_EQ(winner.index(), 1u);
  ASSERT_TRUE(std::get<1>(winner));
  EXPECT_EQ(std::get<1>(winner)->words, (std::vector<std::string>{"request", "/silent"}));
  closed = peer.next_event();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->words, (std::vector<std::string>{"closed", "/silent"}));
  // won is taken just before the race is settled, so the 100 ms include settling it, dropping the
  // fetch and closing the connection.
  EXPECT_LT(closed->at - won, 100ms);
}

TEST_F(HttpClientTest, ConnectionsAreClosedOnExec) {
  TestPeer secure(TestPeer::Kind::https);
  TestPeer plain(TestPeer::Kind::http);
  TestPeer proxy(TestPeer::Kind::proxy);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Through a proxy the URL names one peer while the socket leads to another, so the two are kept
  // apart: peer gives the URL, connected the port to look for.
  struct Case {
    const char* name;
    const TestPeer& peer;
    bool proxied;
    const TestPeer& connected;
  };
  for (const Case& test : {Case{"https", secure, false, secure}, Case{"http", plain, false, plain},
                           Case{"https through a proxy", secure, true, proxy}}) {
    SCOPED_TRACE(test.name);
    if (test.proxied) {
      setenv("https_proxy", proxy_url.c_str(), 1);
    } else {
      unsetenv("https_proxy");
    }
    // The held stream keeps its connection open while the descriptors are listed. It is dropped at
    // the end of each turn, before the next case connects.
    auto stream = open({.url = test.peer.url("/hold")});
    // One element that is true asks for exactly one connection with the flag set: none at all, or
    // a second one, fails as well.
    EXPECT_EQ(connections_closed_on_exec(test.connected.port()), std::vector<bool>{true});
  }
}

TEST_F(HttpClientTest, OneClientServesManyRequestsAtOnce) {
  TestPeer peer(TestPeer::Kind::https);
  // Stays open until the test ends, so the requests below must finish beside a transfer that does
  // not.
  auto held = open({.url = peer.url("/hold")});
  std::vector<std::future<Result<HttpReply>>> replies;
  // The sizes run from 100000 to 100007, each different, so a reply handed to the wrong request
  // would show.
  for (int i = 0; i < 8; ++i) {
    // Shared ownership lets the promise outlive this turn of the loop, as its task may finish much
    // later.
    auto outcome = std::make_shared<std::promise<Result<HttpReply>>>();
    replies.push_back(outcome->get_future());
    runtime.spawn(
        testing::deliver(client->fetch({.url = peer.url("/bytes/" + std::to_string(100000 + i))}), outcome));
  }
  for (int i = 0; i < 8; ++i) {
    auto reply = testing::wait_guarded(replies[i]);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->body.size(), 100000u + i);
  }
}

TEST_F(HttpClientTest, TheTransferThreadComesWithTheFirstRequestsAndOnlyOnce) {
  TestPeer peer(TestPeer::Kind::https);
  // The fixture's client, made and never asked anything yet.
  EXPECT_EQ(testing::threads_named("varno-http"), 0);
  // The first requests all at once, from the runtime's two workers.
  std::vector<std::future<Result<HttpReply>>> replies;
  // Several requests start close together because a fault in starting the thread once would show
  // only when first requests meet.
  for (int i = 0; i < 6; ++i) {
    auto outcome = std::make_shared<std::promise<Result<HttpReply>>>();
    replies.push_back(outcome->get_future());
    runtime.spawn(testing::deliver(client->fetch({.url = peer.url("/bytes/" + std::to_string(10 + i))}), outcome));
  }
  for (int i = 0; i < 6; ++i) {
    auto reply = testing::wait_guarded(replies[i]);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->body.size(), 10u + i);
  }
  EXPECT_EQ(testing::threads_named("varno-http"), 1);
  client.reset();
  // Checked straight after the reset with no wait between, so destroying the client must not
  // return before its thread has ended.
  EXPECT_EQ(testing::threads_named("varno-http"), 0);
}

TEST_F(HttpClientTest, ClosingTheClientEndsItsTransfersAsFailures) {
  TestPeer peer(TestPeer::Kind::https);
  auto held = open({.url = peer.url("/hold")});
  auto outcome = std::make_shared<std::promise<Piece>>();
  auto piece = outcome->get_future();
  runtime.spawn(testing::deliver(held->next_piece(), outcome));
  // Running into the time-out is the expected outcome: it shows the wait for a piece is still
  // pending when the client goes.
  EXPECT_EQ(piece.wait_for(100ms), std::future_status::timeout);
  client.reset();
  EXPECT_EQ(testing::wait_guarded(piece).error(), "The HTTP client was closed");
  // The stream object is still alive here, so this close comes from the end of the client and not
  // from dropping the stream.
  auto closed = peer.next_event();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->words, (std::vector<std::string>{"closed", "/hold"}));
}

}  // namespace
}  // namespace varno::shell
