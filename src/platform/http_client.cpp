/*
 * Carries one HTTP POST at a time through libcurl's multi interface, with libcurl's functions
 * fetched at run time by dlopen. Post builds a Transfer holding the handles, headers, body and
 * answer reader; Poll drives it, and libcurl calls back into the reader with header lines and body
 * pieces during that drive. Success, network failure, abort and a request that could not start all
 * end in Finish, which frees the Transfer and leaves the answer for the next Poll to report. Post
 * must therefore come before Poll, and a new Post is accepted only once the running request has
 * finished.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kv {
namespace {

// libcurl, loaded on the first request rather than with the program: it and the TLS,
// Kerberos and LDAP libraries it brings take longer to load and set up than the whole
// rest of the start-up, and only the login ever asks for it.
struct CurlLibrary {
    CURLcode (*global_init)(long flags) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
    CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
    CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
    const char* (*multi_strerror)(CURLMcode) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    std::string failure;  // why it cannot be used; empty once it can
};

// The library with its global set-up done (once per process, before the first handle).
const CurlLibrary& Curl() {
    // Filled once and never unloaded, so the function pointers stay valid until the process ends.
    // A failure is kept as well: later calls return the same reason and do not try to load again.
    static CurlLibrary curl;
    static std::once_flag once;
    std::call_once(once, [] {
        // RTLD_NOW resolves the library's symbols here, so a broken dependency shows up as a load
        // failure and not in the middle of a request.
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            curl.failure = std::string("libcurl cannot be loaded: ") + (why ? why : "not found");
            return;
        }
        bool found = true;
        // The cast takes its type from the field passed in, so each field's declared signature
        // must match libcurl's own. One missing symbol leaves found false for good.
        const auto take = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            found = found && function;
        };
        take(curl.global_init, "curl_global_init");
        take(curl.multi_init, "curl_multi_init");
        take(curl.multi_add_handle, "curl_multi_add_handle");
        take(curl.multi_remove_handle, "curl_multi_remove_handle");
        take(curl.multi_perform, "curl_multi_perform");
        take(curl.multi_info_read, "curl_multi_info_read");
        take(curl.multi_cleanup, "curl_multi_cleanup");
        take(curl.multi_strerror, "curl_multi_strerror");
        take(curl.easy_init, "curl_easy_init");
        take(curl.easy_setopt, "curl_easy_setopt");
        take(curl.easy_cleanup, "curl_easy_cleanup");
        take(curl.easy_strerror, "curl_easy_strerror");
        take(curl.slist_append, "curl_slist_append");
        take(curl.slist_free_all, "curl_slist_free_all");
        // global_init is called only when every symbol was found, since its own pointer could be
        // null otherwise.
        if (!found)
            curl.failure = "libcurl lacks functions the program needs";
        else if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            curl.failure = "libcurl cannot be set up";
    });
    return curl;
}

// The explicit length 3 makes the NUL part of the set; a plain literal would end before it. A line
// break would let a value add header lines of its own, and a NUL would cut it short at c_str().
bool HasLineBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// What a server puts in its status line ends up in an error box: keep it one short line.
std::string Printable(std::string_view s) {
    // The limit counts the bytes read, before control characters are dropped, so the result can be
    // shorter than 256. Bytes from 0x80 up are kept.
    constexpr std::size_t maxLength = 256;
    std::string out;
    for (char c : s.substr(0, maxLength)) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) out += c;
    }
    return out;
}

}  // namespace

// Works by trimming the view from both ends: "HTTP/1.1 404 Not Found" loses everything up to the
// first space, then gives 404 and "Not Found". A line without a space gives status 0 and no
// reason; "HTTP/1.1 200" gives 200 and an empty reason.
HttpStatusLine ParseHttpStatusLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    auto space = line.find(' ');
    if (space == line.npos) return {};
    line.remove_prefix(space + 1);
    long status = 0;
    std::size_t digits = 0;
    // Stopping at three digits also keeps the number from overflowing, however long the run of
    // digits sent.
    while (digits < line.size() && digits < 3 && line[digits] >= '0' && line[digits] <= '9') {
        status = status * 10 + (line[digits] - '0');
        ++digits;
    }
    line.remove_prefix(digits);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    return {status, Printable(line)};
}

void HttpAnswerReader::Header(std::string_view line) {
    // Ordinary header lines are passed over; only a status line changes the state.
    if (!line.starts_with("HTTP/")) return;
    HttpStatusLine parsed = ParseHttpStatusLine(line);
    status_ = parsed.status;
    reasonPhrase_ = std::move(parsed.reasonPhrase);
    // Body bytes collected for an earlier answer, such as a redirect's page, must not end up in
    // front of the final one.
    received_.clear();
}

bool HttpAnswerReader::Body(std::string_view data) {
    // received_ never grows past maxBody_, so the subtraction cannot wrap, whereas adding the two
    // sizes could. With a cap of 10 and 8 bytes held, a piece of 2 is taken and a piece of 3
    // refused.
    if (data.size() > maxBody_ - received_.size()) {
        tooLarge_ = true;
        return false;
    }
    received_.append(data);
    return true;
}

HttpAnswer HttpAnswerReader::Complete() {
    HttpAnswer done;
    done.status = status_;
    // A status of 0, when no status line was read, counts as a failure and gets the reason "HTTP
    // 0". A 404 without a phrase becomes "HTTP 404". The body is handed over only on success.
    if (status_ >= 400 || status_ < 100) {
        done.reasonPhrase = reasonPhrase_.empty() ? "HTTP " + std::to_string(status_) : reasonPhrase_;
    } else {
        done.ok = true;
        done.reasonPhrase = reasonPhrase_;
        // Moves the body out, so Complete is meant to be called once per transfer.
        done.body = std::move(received_);
    }
    return done;
}

// Everything one request owns. libcurl keeps raw pointers to this object, its body and its error
// buffer, so it lives on the heap and only the unique_ptr to it is moved.
struct HttpClient::Transfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;  // must outlive the transfer: libcurl sends from it
    HttpAnswerReader answer;
    char error[CURL_ERROR_SIZE] = {};

    // The order matters: the easy handle leaves the multi handle before either is freed, and the
    // header list goes last because the easy handle refers to it.
    ~Transfer() {
        const CurlLibrary& curl = Curl();
        if (multi && easy) curl.multi_remove_handle(multi, easy);
        if (easy) curl.easy_cleanup(easy);
        if (multi) curl.multi_cleanup(multi);
        if (headers) curl.slist_free_all(headers);
    }

    // libcurl takes any return value other than the byte count as an error, so header lines are
    // always reported as fully consumed.
    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        static_cast<Transfer*>(self)->answer.Header(std::string_view(data, size * count));
        return size * count;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        const size_t bytes = size * count;
        // Refusing the piece makes libcurl end the transfer with a write error.
        return static_cast<Transfer*>(self)->answer.Body(std::string_view(data, bytes)) ? bytes : 0;
    }
};

// Defined here, as is the destructor, because the unique_ptr member needs the complete Transfer
// type to delete it.
HttpClient::HttpClient() = default;

HttpClient::~HttpClient() = default;

void HttpClient::Post(const HttpRequest& request) {
    // Checked before anything is changed, so a refused call leaves the running request untouched.
    if (Running()) throw HttpClientError("an HTTP request is already running");
    answer_ = HttpAnswer();
    pendingReport_ = false;
    state_ = State::Running;

    // Ends the request through the same path as a network failure, so the caller learns of it from
    // the next Poll and not from Post.
    auto failEarly = [&](std::string why) {
        transfer_.reset();
        HttpAnswer failed;
        failed.reasonPhrase = std::move(why);
        Finish(std::move(failed));
    };
    if (HasLineBreak(request.agent) || HasLineBreak(request.contentType)) {
        return failEarly("Invalid request header");
    }

    const CurlLibrary& curl = Curl();
    if (!curl.failure.empty()) return failEarly("Cannot start an HTTP request: " + curl.failure);
    auto t = std::make_unique<Transfer>();
    // Copied into the Transfer before its address is given to libcurl below, so the caller's
    // request may go away once Post returns.
    t->body = request.body;
    t->multi = curl.multi_init();
    t->easy = curl.easy_init();
    if (!t->multi || !t->easy) return failEarly("Cannot start an HTTP request");
    t->headers = curl.slist_append(t->headers, ("Content-Type: " + request.contentType).c_str());
    // No "Expect: 100-continue" round trip: old servers answer it badly and it only slows us.
    t->headers = curl.slist_append(t->headers, "Expect:");

    CURL* e = t->easy;
    bool ok = true;
    // The option call is the argument, so each one is still made after an earlier failure; ok only
    // remembers whether all succeeded.
    auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl.easy_setopt(e, CURLOPT_URL, request.url.c_str()));
    // The address is a setting: never let it reach files or other protocols, not even by redirect.
    set(curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl.easy_setopt(e, CURLOPT_MAXREDIRS, 5L));
    // HTTP/1.1 keeps the reason phrase in the status line, which the login shows on failure.
    set(curl.easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    // A direct connection, whatever proxy the environment names.
    set(curl.easy_setopt(e, CURLOPT_PROXY, ""));
    set(curl.easy_setopt(e, CURLOPT_POST, 1L));
    set(curl.easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data()));
    set(curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size())));
    set(curl.easy_setopt(e, CURLOPT_HTTPHEADER, t->headers));
    if (!request.agent.empty()) set(curl.easy_setopt(e, CURLOPT_USERAGENT, request.agent.c_str()));
    set(curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    // The server may take a minute at busy times; one that stops sending for two is gone.
    set(curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 60L));
    set(curl.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 120L));
    set(curl.easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxAnswerSize)));
    set(curl.easy_setopt(e, CURLOPT_ERRORBUFFER, t->error));
    set(curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader));
    set(curl.easy_setopt(e, CURLOPT_HEADERDATA, t.get()));
    set(curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody));
    set(curl.easy_setopt(e, CURLOPT_WRITEDATA, t.get()));
    if (!ok) return failEarly("Cannot set up the HTTP request");
    // Until this succeeds the Transfer belongs to the local pointer, so each early return above
    // frees whatever was created.
    if (curl.multi_add_handle(t->multi, e) != CURLM_OK) return failEarly("Cannot start an HTTP request");
    transfer_ = std::move(t);
}

bool HttpClient::Poll() {
    // A request that failed early or was aborted is already Finished and skips straight to the
    // report below.
    if (state_ == State::Running && transfer_) {
        const CurlLibrary& curl = Curl();
        int stillRunning = 0;
        const CURLMcode mc = curl.multi_perform(transfer_->multi, &stillRunning);
        if (mc != CURLM_OK) {
            HttpAnswer failed;
            failed.reasonPhrase = curl.multi_strerror(mc);
            Finish(std::move(failed));
        } else {
            int queued = 0;
            while (CURLMsg* msg = curl.multi_info_read(transfer_->multi, &queued)) {
                if (msg->msg != CURLMSG_DONE) continue;
                Transfer& t = *transfer_;
                HttpAnswer done;
                // The status is kept even when the transfer broke off after the header. Too large
                // has two sources: libcurl refuses a length announced beyond the cap, and the
                // reader refuses a body that grows past it unannounced. Otherwise the detailed
                // error buffer is preferred to the general text for the code.
                if (msg->data.result != CURLE_OK) {
                    done.status = t.answer.Status();
                    const bool tooLarge = t.answer.TooLarge() || msg->data.result == CURLE_FILESIZE_EXCEEDED;
                    done.reasonPhrase = tooLarge     ? std::string("Answer too large")
                                        : t.error[0] ? Printable(t.error)
                                                     : std::string(curl.easy_strerror(msg->data.result));
                } else {
                    done = t.answer.Complete();
                }
                Finish(std::move(done));
                // Finish has freed the multi handle, and msg with it, so the loop must not ask for
                // another message.
                break;
            }
        }
    }
    if (!pendingReport_) return false;
    // Cleared before the callback, because a Post made inside it may fail early and set the flag
    // again for the next Poll.
    pendingReport_ = false;
    if (OnFinished) {
        // A copy: the callback may well start the next request.
        const HttpAnswer finished = answer_;
        OnFinished(finished);
    }
    return true;
}

void HttpClient::Abort() {
    if (!Running()) return;
    HttpAnswer aborted;
    // Read before Finish, which destroys the Transfer holding the status.
    aborted.status = transfer_ ? transfer_->answer.Status() : 0;
    aborted.reasonPhrase = std::string(HttpAbortReason);
    Finish(std::move(aborted));
}

// Takes the answer by value because the Transfer is freed first; nothing in the answer may point
// into it.
void HttpClient::Finish(HttpAnswer answer) {
    transfer_.reset();
    answer_ = std::move(answer);
    state_ = State::Finished;
    pendingReport_ = true;
}

}  // namespace kv
