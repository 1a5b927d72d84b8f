// The HTTP client of the login exchange: one form POST at a time, driven from the main loop.
//
// The request runs inside libcurl's multi interface; Poll() moves it on by whatever the
// sockets allow and returns at once, so the windows keep working (and the wait window's
// abort button can be pressed) while the server thinks. No thread of ours is involved.
// libcurl itself is loaded by the first request: a run that never logs in never loads it.
//
// A request fails when the connection fails, when it is aborted, or when the answer's status
// is 400 or more; the failure carries a reason: the status line's reason phrase, the
// connection's error, or "Connection aborted on request".
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

inline constexpr std::string_view HttpAbortReason = "Connection aborted on request";

// Raised for a misuse of the client (a second request while one runs); nothing a server or
// the network does raises it.
class HttpClientError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

struct HttpRequest {
    std::string url;    // http or https only; anything else fails the request
    std::string agent;  // the User-Agent header; empty sends none
    std::string contentType = "application/x-www-form-urlencoded";
    std::string body;  // sent byte for byte
};

struct HttpAnswer {
    bool ok = false;           // the answer arrived whole with a status below 400
    long status = 0;           // the final answer's status; 0 when none arrived
    std::string reasonPhrase;  // on failure, the reason (never empty); on success, the status line's
    std::string body;          // the final answer's body, byte for byte (on success)
};

// An answer body larger than this fails the request: a login answer is a few lines,
// and a server sending without end must not fill the memory.
inline constexpr std::size_t HttpMaxAnswerSize = 1024 * 1024;

// A status line, "HTTP/1.1 404 Not Found": the status (its first three digits, 0 when
// there are none) and the reason phrase, made one printable line of at most 256 bytes,
// since it ends up in an error box.
struct HttpStatusLine {
    long status = 0;
    std::string reasonPhrase;
};
HttpStatusLine ParseHttpStatusLine(std::string_view line);

// What the server sends, as libcurl hands it over, read into the answer: the client's
// header and body callbacks are nothing but these calls, so the parsing and the size
// cap can be tried without a network.
class HttpAnswerReader {
public:
    explicit HttpAnswerReader(std::size_t maxBody = HttpMaxAnswerSize) : maxBody_(maxBody) {}

    // One header line, line break included. Every answer on the way (a redirect, a
    // "100 Continue") starts with its status line; the last one is the answer that counts.
    void Header(std::string_view line);
    // A piece of the body: taken whole, or refused (false) when the body would grow
    // beyond the cap; the transfer then ends.
    bool Body(std::string_view data);

    long Status() const { return status_; }
    const std::string& ReasonPhrase() const { return reasonPhrase_; }
    const std::string& Received() const { return received_; }
    bool TooLarge() const { return tooLarge_; }

    // The answer of a transfer the network carried to its end: ok for a status from 100
    // to 399, otherwise a failure whose reason is never empty.
    HttpAnswer Complete();

private:
    std::size_t maxBody_;
    long status_ = 0;
    std::string reasonPhrase_;
    std::string received_;
    bool tooLarge_ = false;
};

class HttpClient {
public:
    enum class State { Idle, Running, Finished };

    static constexpr std::size_t MaxAnswerSize = HttpMaxAnswerSize;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a POST; the previous answer is dropped. Never talks to the network itself, so it
    // returns at once; a request that cannot even be started finishes as a failure on the
    // next Poll(). Throws HttpClientError while a request is running.
    void Post(const HttpRequest& request);

    // Moves the running request on without waiting. Returns true on the call in which the
    // request finished (answered, failed or aborted); OnFinished, when set, is called then.
    bool Poll();

    // Ends the running request at once; it finishes as a failure with HttpAbortReason,
    // reported by the next Poll(). Does nothing when no request runs.
    void Abort();

    State GetState() const { return state_; }
    bool Running() const { return state_ == State::Running; }
    // The last finished request's answer (empty while one runs).
    const HttpAnswer& Answer() const { return answer_; }
    // The reason phrase of the last answer, as the login's error line shows it.
    const std::string& ReasonPhrase() const { return answer_.reasonPhrase; }

    std::function<void(const HttpAnswer&)> OnFinished;

private:
    struct Transfer;
    void Finish(HttpAnswer answer);

    State state_ = State::Idle;
    bool pendingReport_ = false;  // finished, not yet reported by Poll()
    HttpAnswer answer_;
    std::unique_ptr<Transfer> transfer_;
};

}  // namespace kv
