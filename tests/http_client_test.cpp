#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/http_client.h"
#include "platform/names.h"

namespace kv {
namespace {

// A one-request HTTP server on 127.0.0.1 at a port the system picks. It reads one request,
// then sends its canned answer and closes, or, with no answer, holds the connection open
// until the client goes away. Every wait is bounded, so a broken client cannot hang the test.
class CannedServer {
public:
    explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "cannot open a loopback listener";
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~CannedServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    std::string Url(const std::string& path = "/login") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    bool GotRequest() const { return gotRequest_; }
    bool ClientClosed() const { return clientClosed_; }
    std::string Request() const {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    static constexpr auto kPatience = std::chrono::seconds(20);

    // Waits for `events` on `fd` in short slices until the deadline or the server's end.
    bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) const {
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    void Serve() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        if (!WaitFor(listener_, POLLIN, deadline)) return;
        const int conn = ::accept(listener_, nullptr, nullptr);
        if (conn < 0) return;
        std::string received;
        char buffer[4096];
        while (!HasWholeRequest(received) && received.size() < 65536 && WaitFor(conn, POLLIN, deadline)) {
            const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            request_ = received;
        }
        gotRequest_ = true;
        if (!answer_.empty()) {
            std::size_t sent = 0;
            while (sent < answer_.size() && WaitFor(conn, POLLOUT, deadline)) {
                const ssize_t n = ::send(conn, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
        } else {
            while (WaitFor(conn, POLLIN, deadline)) {
                if (::recv(conn, buffer, sizeof buffer, 0) <= 0) {
                    clientClosed_ = true;
                    break;
                }
            }
        }
        ::close(conn);
    }

    static bool HasWholeRequest(const std::string& r) {
        const auto headerEnd = r.find("\r\n\r\n");
        if (headerEnd == r.npos) return false;
        std::size_t length = 0;
        const std::string lower = LowerAscii(r.substr(0, headerEnd));
        if (const auto at = lower.find("\r\ncontent-length:"); at != lower.npos) {
            length = std::stoul(lower.substr(at + 17));
        }
        return r.size() >= headerEnd + 4 + length;
    }

    std::string answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> gotRequest_{false};
    std::atomic<bool> clientClosed_{false};
    mutable std::mutex mutex_;
    std::string request_;
};

// Polls as the main loop would, for a bounded number of rounds; true once the request ended.
bool PollUntilFinished(HttpClient& client) {
    for (int round = 0; round < 30000; ++round) {
        if (client.Poll()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

HttpRequest Request(const std::string& url, const std::string& body = "name=%41&version=1") {
    HttpRequest r;
    r.url = url;
    r.agent = "12345678";
    r.body = body;
    return r;
}

TEST(HttpClientTest, PostsTheBodyAsGivenAndReturnsTheAnswerBytes) {
    const std::string answerBody("CMD_MES,\x82\xA0\r\n\0end", 16);
    CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answerBody.size()) +
                        "\r\nConnection: close\r\n\r\n" + answerBody);
    // Bytes that a text-minded client would mangle: CP932 pairs, a raw "+", "=" and "%".
    const std::string body = "name=%41\x81\x95%42+%63&x=\x82\xA0=%&version=%7A12";
    HttpClient client;
    int reported = 0;
    client.OnFinished = [&](const HttpAnswer& a) {
        ++reported;
        EXPECT_TRUE(a.ok);
    };
    client.Post(Request(server.Url(), body));
    EXPECT_TRUE(client.Running());
    ASSERT_TRUE(PollUntilFinished(client));

    EXPECT_EQ(reported, 1);
    EXPECT_EQ(client.GetState(), HttpClient::State::Finished);
    EXPECT_TRUE(client.Answer().ok);
    EXPECT_EQ(client.Answer().status, 200);
    EXPECT_EQ(client.Answer().body, answerBody);
    EXPECT_FALSE(client.Poll());  // reported once only

    const std::string request = server.Request();
    EXPECT_TRUE(request.starts_with("POST /login HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nUser-Agent: 12345678\r\n"), request.npos) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), request.npos)
        << request;
    EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), request.npos);
    const std::string lower = LowerAscii(request);
    EXPECT_EQ(lower.find("no-cache"), lower.npos) << request;  // caching stays allowed
    EXPECT_EQ(lower.find("expect:"), lower.npos) << request;
    EXPECT_TRUE(request.ends_with("\r\n\r\n" + body)) << request;
}

TEST(HttpClientTest, AStatusOf400OrMoreFailsWithTheReasonPhrase) {
    struct Case {
        std::string statusLine;
        long status;
        std::string reason;
    };
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found", 404, "Not Found"},
        {"HTTP/1.1 500 Internal Server Error", 500, "Internal Server Error"},
        {"HTTP/1.0 403 Go Away, Please", 403, "Go Away, Please"},
        {"HTTP/1.1 400 ", 400, "HTTP 400"},  // no phrase: the status still says what went wrong
    };
    for (const Case& c : cases) {
        CannedServer server(c.statusLine + "\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
        HttpClient client;
        client.Post(Request(server.Url()));
        ASSERT_TRUE(PollUntilFinished(client)) << c.statusLine;
        EXPECT_FALSE(client.Answer().ok) << c.statusLine;
        EXPECT_EQ(client.Answer().status, c.status) << c.statusLine;
        EXPECT_EQ(client.ReasonPhrase(), c.reason) << c.statusLine;
        EXPECT_EQ(client.Answer().body, "") << c.statusLine;
    }
}

TEST(HttpClientTest, AbortEndsAWaitingRequestAtOnce) {
    CannedServer server("");  // reads the request and never answers
    HttpClient client;
    client.Post(Request(server.Url()));
    for (int round = 0; round < 20000 && !server.GotRequest(); ++round) {
        EXPECT_FALSE(client.Poll());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(server.GotRequest());
    client.Abort();
    EXPECT_FALSE(client.Running());
    EXPECT_TRUE(client.Poll());
    EXPECT_FALSE(client.Answer().ok);
    EXPECT_EQ(client.ReasonPhrase(), "Connection aborted on request");
    client.Abort();  // nothing left to abort
    EXPECT_FALSE(client.Poll());
    for (int round = 0; round < 20000 && !server.ClientClosed(); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(server.ClientClosed());  // the connection really went
}

TEST(HttpClientTest, FailuresWithoutAnAnswerCarryAReason) {
    // A port that was just free: nothing listens there any more.
    std::string refusedUrl;
    {
        CannedServer closed("x");
        refusedUrl = closed.Url();
    }
    const HttpRequest withBadAgent = [] {
        HttpRequest r = Request("http://127.0.0.1:1/");
        r.agent = "1234\r\nX-Injected: 1";
        return r;
    }();
    const HttpRequest cases[] = {Request(refusedUrl), Request("file:///etc/passwd"), Request("not a url"),
                                 withBadAgent};
    for (const HttpRequest& r : cases) {
        HttpClient client;
        client.Post(r);
        ASSERT_TRUE(PollUntilFinished(client)) << r.url;
        EXPECT_FALSE(client.Answer().ok) << r.url;
        EXPECT_FALSE(client.ReasonPhrase().empty()) << r.url;
        EXPECT_EQ(client.Answer().body, "") << r.url;
    }
}

TEST(HttpClientTest, AnAnswerWithoutEndIsCutOff) {
    std::string flood = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    flood += std::string(HttpClient::MaxAnswerSize + 4096, 'x');
    CannedServer server(flood);
    HttpClient client;
    client.Post(Request(server.Url()));
    ASSERT_TRUE(PollUntilFinished(client));
    EXPECT_FALSE(client.Answer().ok);
    EXPECT_EQ(client.ReasonPhrase(), "Answer too large");
    EXPECT_EQ(client.Answer().body, "");
}

TEST(HttpClientTest, OneRequestAtATimeThenTheNext) {
    CannedServer first("");
    HttpClient client;
    client.Post(Request(first.Url()));
    EXPECT_THROW(client.Post(Request(first.Url())), HttpClientError);
    client.Abort();
    ASSERT_TRUE(client.Poll());

    CannedServer second("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    client.Post(Request(second.Url()));
    EXPECT_EQ(client.ReasonPhrase(), "");  // the old answer is gone
    ASSERT_TRUE(PollUntilFinished(client));
    EXPECT_EQ(client.Answer().body, "ok");
}

}  // namespace
}  // namespace kv
