// A one-request HTTP server for tests, on 127.0.0.1 at a port the system picks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/names.h"

namespace kv::test {

// A one-request HTTP server on 127.0.0.1 at a port the system picks. It reads one request,
// then sends its canned answer and closes, or, with no answer, holds the connection open
// until the client goes away. Every wait is bounded, so a broken client cannot hang the test.
class CannedHttpServer {
public:
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns. The port is bound as 0, and getsockname reads back the one picked.
    explicit CannedHttpServer(std::string answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            // No thread is started in this case and port_ stays 0; the test is marked failed but
            // goes on.
            ADD_FAILURE() << "cannot open a loopback listener";
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~CannedHttpServer() {
        // Ends any wait within one 20 ms slice. The join comes before the close, so Serve never
        // polls a closed listener.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    std::string Url(const std::string& path = "/login") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    bool GotRequest() const { return gotRequest_; }
    // Becomes true only when the answer is empty, as the sending branch never watches for the
    // client's close.
    bool ClientClosed() const { return clientClosed_; }
    std::string Request() const {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    // One budget for the whole of Serve, from accept to close, not for each wait.
    static constexpr auto kPatience = std::chrono::seconds(20);

    // Waits for `events` on `fd` in short slices until the deadline or the server's end.
    bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) const {
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, events, 0};
            // A hang-up or an error also makes poll return above 0; the caller's next recv or send
            // then finds it out.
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
        // The size is checked before each read, so the text can pass 65536 by up to one buffer
        // less a byte.
        while (!HasWholeRequest(received) && received.size() < 65536 && WaitFor(conn, POLLIN, deadline)) {
            const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            request_ = received;
        }
        // Set after request_ is stored, so a test that sees true can read the text at once.
        gotRequest_ = true;
        if (!answer_.empty()) {
            std::size_t sent = 0;
            while (sent < answer_.size() && WaitFor(conn, POLLOUT, deadline)) {
                // Without MSG_NOSIGNAL, a client that has already gone would kill the test process
                // with SIGPIPE. A send may take only part, hence the offset.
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

    // With "POST / HTTP/1.1" and "Content-Length: 5", headerEnd is 34, so the request is whole at
    // 34 + 4 + 5 = 43 bytes. With no length header it is whole at the blank line.
    static bool HasWholeRequest(const std::string& r) {
        const auto headerEnd = r.find("\r\n\r\n");
        if (headerEnd == r.npos) return false;
        std::size_t length = 0;
        const std::string lower = LowerAscii(r.substr(0, headerEnd));
        if (const auto at = lower.find("\r\ncontent-length:"); at != lower.npos) {
            // 17 is the length of the searched text, line break and colon included; stoul skips
            // the space after it.
            length = std::stoul(lower.substr(at + 17));
        }
        return r.size() >= headerEnd + 4 + length;
    }

    std::string answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Started in the constructor's body, when the flags and the mutex declared below are already
    // initialised.
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> gotRequest_{false};
    std::atomic<bool> clientClosed_{false};
    mutable std::mutex mutex_;
    std::string request_;
};

}  // namespace kv::test
