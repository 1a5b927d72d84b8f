/*
 * Scripted loopback servers play the far end while an HttpClient posts to them and is pumped by
 * hand. Post starts a request, Poll moves it on and returns true once when it has ended, and
 * Answer and ReasonPhrase then hold the outcome, whether the end was a reply, an error or Abort.
 * One test feeds HttpAnswerReader directly, with no socket, because the byte at which the cap
 * bites is easier to pin there.
 */
#include <gtest/gtest.h>

#include "support/canned_http_server.h"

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

// Polls as the main loop would, for a bounded number of rounds; true once the request ended.
bool PollUntilFinished(HttpClient& client) {
    // The 1 ms sleeps make this a limit of at least 30 seconds, so a request that hangs fails its
    // test instead of stalling the run. The true returned here uses up the one report, and a
    // further Poll gives false.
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
    // The length is given because the literal holds a NUL, at which a plain C string would end: 8
    // bytes of text, 2 high bytes, CR LF, the NUL and "end" make 16.
    const std::string answerBody("CMD_MES,\x82\xA0\r\n\0end", 16);
    test::CannedHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answerBody.size()) +
                                  "\r\nConnection: close\r\n\r\n" + answerBody);
    // Bytes that a text-minded client would mangle: CP932 pairs, a raw "+", "=" and "%".
    const std::string body = "name=%41\x81\x95%42+%63&x=\x82\xA0=%&version=%7A12";
    HttpClient client;
    int reported = 0;
    // Set before Post so that no end can be missed; the count shows that the callback fires once,
    // alongside the true from Poll.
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
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), request.npos) << request;
    // The length must be that of the body as given; any re-encoding of "%" or "+" would change it.
    EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), request.npos);
    // Header names have no fixed case, so the absence checks search a lowered copy.
    const std::string lower = LowerAscii(request);
    EXPECT_EQ(lower.find("no-cache"), lower.npos) << request;  // caching stays allowed
    // An Expect header would ask the server for a go-ahead before the body is sent.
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
        // The 9 bytes of "not found" do reach the client, yet the answer's body must stay empty:
        // an error page is never handed on as data.
        test::CannedHttpServer server(c.statusLine + "\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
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
    test::CannedHttpServer server("");  // reads the request and never answers
    HttpClient client;
    client.Post(Request(server.Url()));
    // Poll has to keep running here for the request to go out. Waiting until the server holds it
    // makes Abort hit a request that is waiting for its answer, not one still connecting.
    for (int round = 0; round < 20000 && !server.GotRequest(); ++round) {
        EXPECT_FALSE(client.Poll());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(server.GotRequest());
    client.Abort();
    EXPECT_FALSE(client.Running());
    // An abort is reported like other ends, by one true from Poll, although Running is already
    // false. The second Abort below must not produce another report.
    EXPECT_TRUE(client.Poll());
    EXPECT_FALSE(client.Answer().ok);
    EXPECT_EQ(client.ReasonPhrase(), "Connection aborted on request");
    client.Abort();  // nothing left to abort
    EXPECT_FALSE(client.Poll());
    // The server notices the close in its own time, so this waits for it. The client is still in
    // scope, which means Abort closed the connection and not the destructor.
    for (int round = 0; round < 20000 && !server.ClientClosed(); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(server.ClientClosed());  // the connection really went
}

TEST(HttpClientTest, FailuresWithoutAnAnswerCarryAReason) {
    // A port that was just free: nothing listens there any more.
    std::string refusedUrl;
    {
        test::CannedHttpServer closed("x");
        refusedUrl = closed.Url();
    }
    // Sent as it stands, this agent's line break would add a header line of its own to the
    // request, so the client has to refuse it.
    const HttpRequest withBadAgent = [] {
        HttpRequest r = Request("http://127.0.0.1:1/");
        r.agent = "1234\r\nX-Injected: 1";
        return r;
    }();
    // Post takes even a malformed URL without throwing; the failure arrives through Poll, so
    // callers have one place to handle it.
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
    // Without a Content-Length the body runs until the connection closes, so the client learns of
    // the excess only while receiving.
    std::string flood = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    flood += std::string(HttpClient::MaxAnswerSize + 4096, 'x');
    test::CannedHttpServer server(flood);
    HttpClient client;
    client.Post(Request(server.Url()));
    ASSERT_TRUE(PollUntilFinished(client));
    EXPECT_FALSE(client.Answer().ok);
    EXPECT_EQ(client.ReasonPhrase(), "Answer too large");
    // Even the part that fitted under the cap is dropped.
    EXPECT_EQ(client.Answer().body, "");
}

// The reader the client's callbacks feed: the cap is on the final answer's body, to the
// byte, and each answer on the way (here a redirect) starts the body afresh.
TEST(HttpAnswerReaderTest, TheCapIsOnTheLastAnswersBodyToTheByte) {
    HttpAnswerReader reader(8);
    reader.Header("HTTP/1.1 302 Found\r\n");
    EXPECT_TRUE(reader.Body("moved!"));
    reader.Header("Location: /there\r\n");
    EXPECT_EQ(reader.Status(), 302);
    // The new status line empties the body. Had the 6 bytes of "moved!" stayed, the next 5 would
    // make 11 and break the cap of 8.
    reader.Header("HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(reader.Received(), "");
    EXPECT_TRUE(reader.Body("12345"));
    EXPECT_TRUE(reader.Body("678"));
    EXPECT_FALSE(reader.TooLarge());
    // 5 + 3 bytes fill the cap exactly and are accepted; the ninth is turned down and the first 8
    // stay.
    EXPECT_FALSE(reader.Body("9"));
    EXPECT_TRUE(reader.TooLarge());
    EXPECT_EQ(reader.Received(), "12345678");
    // Complete goes by the status and still says ok after an overflow. Turning TooLarge into a
    // failure is left to the client, as the flood test above shows.
    const HttpAnswer answer = reader.Complete();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.reasonPhrase, "OK");
    EXPECT_EQ(answer.body, "12345678");
}

TEST(HttpClientTest, OneRequestAtATimeThenTheNext) {
    test::CannedHttpServer first("");
    HttpClient client;
    client.Post(Request(first.Url()));
    // The refused Post leaves the first request running, which is why Abort still has something to
    // end and Poll something to report.
    EXPECT_THROW(client.Post(Request(first.Url())), HttpClientError);
    client.Abort();
    ASSERT_TRUE(client.Poll());

    test::CannedHttpServer second("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    client.Post(Request(second.Url()));
    EXPECT_EQ(client.ReasonPhrase(), "");  // the old answer is gone
    ASSERT_TRUE(PollUntilFinished(client));
    EXPECT_EQ(client.Answer().body, "ok");
}

}  // namespace
}  // namespace kv
