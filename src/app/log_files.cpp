#include "app/log_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <span>
#include <stdexcept>

#include "platform/asset_files.h"

namespace kv {

void AppendLogLine(const std::filesystem::path& path, const std::string& record, std::string_view logName) {
    auto fail = [&](const char* what, int error) {
        throw std::runtime_error("Cannot " + std::string(what) + " " + std::string(logName) + " " + path.string() +
                                 ": " + std::strerror(error));
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail("open", errno);
    const off_t before = ::lseek(fd, 0, SEEK_END);
    std::size_t done = 0;
    int error = 0;
    while (done < record.size()) {
        const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (error != 0 && done > 0 && before >= 0) {
        const int ignored = ::ftruncate(fd, before);
        (void)ignored;
    }
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    if (error != 0) fail("write", error);
    if (!closed) fail("close", closeError);
}

namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Moves the older half of the log, cut at a line's end, to NAME.1: NAME.1 first, so
// that a failure between the two writes leaves a line in both files rather than in none.
void MoveOlderHalfAside(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t cut = text.find('\n', text.size() / 2);
    cut = cut == std::string_view::npos ? text.size() : cut + 1;
    std::filesystem::path older = path;
    older += ".1";
    WriteWholeFile(older, Bytes(text.substr(0, cut)));
    WriteWholeFile(path, Bytes(text.substr(cut)));
}

// Whether the file ends in the middle of a line (edited by hand, say): the next record
// then starts a line of its own.
bool EndsInsideALine(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() <= 0) return false;
    in.seekg(-1, std::ios::end);
    return in.get() != '\n';
}

}  // namespace

void AppendErrorLogLine(const std::filesystem::path& path, const std::string& record, std::uintmax_t limit) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size + record.size() > limit) MoveOlderHalfAside(path);
    const std::string whole = EndsInsideALine(path) ? "\r\n" + record : record;
    if (!ec && ::access(path.c_str(), W_OK) != 0) {
        // A log left by another user, in a folder this one may write: it cannot grow in
        // place, so it is written anew through a temporary file, every line kept.
        std::vector<std::uint8_t> bytes = ReadWholeFile(path);
        bytes.insert(bytes.end(), whole.begin(), whole.end());
        WriteWholeFile(path, bytes);
        return;
    }
    AppendLogLine(path, whole, "the error log");
}

}  // namespace kv
