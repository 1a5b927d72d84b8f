/*
 * Reads and edits INI-style text as a list of lines, each kept as written beside the section, key
 * and value parsed from it. Loading splits the text into these lines, lookups and changes work on
 * the parsed parts, and saving joins the raw texts again, so comments, blank lines and malformed
 * lines survive an edit. The free functions at the end load the file anew on each call, and the
 * writing ones save it whole.
 */
#include "platform/profile_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <span>
#include <system_error>
#include <utility>

#include "platform/asset_files.h"
#include "platform/names.h"

namespace kv {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Windows hands out a quoted value without its quotes, so "'a b'" and "a b" read the same.
std::string_view Unquote(std::string_view s) {
    // The size check keeps a lone quote mark from counting as its own partner. Only one pair comes
    // off, and the two marks must match.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

// The length is given because the set itself contains a NUL, where a plain literal would be cut
// short.
bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

}  // namespace

ProfileFile::Line ProfileFile::ParseLine(std::string text) {
    Line line;
    std::string_view body = Trim(text);
    if (body.empty() || body.front() == ';') {
        // blank or comment: belongs to no key
    } else if (body.front() == '[') {
        // A heading without a closing bracket opens no section and holds no key; only its text is
        // kept. Anything after the bracket is ignored for lookups.
        const auto close = body.find(']');
        if (close != body.npos) {
            line.opensSection = true;
            line.section = std::string(Trim(body.substr(1, close - 1)));
        }
    } else if (const auto equals = body.find('='); equals != body.npos) {
        // The first equals sign splits the line: "a = b=c" gives the key "a" and the value "b=c".
        // Blanks go before quotes do, so those inside the quotes stay.
        line.key = std::string(Trim(body.substr(0, equals)));
        line.value = std::string(Unquote(Trim(body.substr(equals + 1))));
    }
    // The move must come last, since body is a view into text.
    line.text = std::move(text);
    return line;
}

ProfileFile ProfileFile::FromText(std::string_view text) {
    ProfileFile file;
    // Left in place, the mark would stand before a "[" on the first line and hide that section.
    // The flag lets Text put it back.
    if (text.starts_with(kByteOrderMark)) {
        file.byteOrderMark_ = true;
        text.remove_prefix(kByteOrderMark.size());
    }
    // CRLF, a lone LF and a lone CR each end a line. A break at the very end adds no empty line:
    // "a\r\n" and "a" both give one line.
    while (!text.empty()) {
        const auto end = text.find_first_of("\r\n");
        file.lines_.push_back(ParseLine(std::string(text.substr(0, end))));
        if (end == text.npos) break;
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        text.remove_prefix(end + (crlf ? 2 : 1));
    }
    return file;
}

ProfileFile ProfileFile::Load(const std::filesystem::path& path) {
    // It always throws; the return type only lets callers write "return fail(...)" in a function
    // that returns a file.
    auto fail = [&](const std::string& why) -> ProfileFile {
        throw ProfileFileError(path.string() + ": cannot read: " + why);
    };
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A missing file reads as an empty one, so a first write can create it. This is tested before
    // ec, which a missing file may set as well.
    if (status.type() == std::filesystem::file_type::not_found) return ProfileFile();
    if (ec) return fail(ec.message());
    if (status.type() != std::filesystem::file_type::regular) return fail("not a regular file");
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return fail(ec.message());
    // Checked before the buffer of that size is allocated.
    if (size > MaxFileSize) return fail("larger than " + std::to_string(MaxFileSize) + " bytes");

    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::strerror(errno));
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file may have shrunk since it was measured; take what was there.
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A short read sets the end and fail bits but not bad, so a file that shrank still passes.
    if (in.bad()) return fail("read error");
    return FromText(text);
}

std::optional<std::string> ProfileFile::Get(std::string_view section, std::string_view key) const {
    section = Trim(section);
    key = Trim(key);
    bool inSection = false;
    bool seenSection = false;
    for (const Line& line : lines_) {
        if (line.opensSection) {
            // Only the first section of the name counts; the lookup ends when it does.
            if (inSection) return std::nullopt;
            inSection = !seenSection && SameNameIgnoringCase(line.section, section);
            // Blank lines, comments and malformed headings have an empty key, which must not match
            // an empty key asked for. Of duplicate keys the first wins.
            seenSection = seenSection || inSection;
        } else if (inSection && !line.key.empty() && SameNameIgnoringCase(line.key, key)) {
            return line.value;
        }
    }
    return std::nullopt;
}

void ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    // Each refusal throws before lines_ is touched, so a rejected call leaves the file as it was.
    auto refuse = [&](const char* why) {
        throw ProfileFileError("cannot store [" + std::string(section) + "] " + std::string(key) + ": " + why);
    };
    // This also guards the front() calls on trimmedKey below, which need at least one character.
    if (Trim(section).empty() || Trim(key).empty()) refuse("empty section or key name");
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) {
        refuse("line break or NUL in the text");
    }
    // The parser ends the name at the first bracket, so "a]b" would read back as "a".
    if (section.find(']') != section.npos) refuse("\"]\" in the section name");
    const std::string_view trimmedSection = Trim(section);
    const std::string_view trimmedKey = Trim(key);
    // The key "a=b" with the value "1" would read back as "a" holding "b=1"; a leading "[" or ";"
    // would make a heading or a comment.
    if (key.find('=') != key.npos || trimmedKey.front() == '[' || trimmedKey.front() == ';') {
        refuse("the key name would not read back");
    }

    // Find the first section of that name and, inside it, the entry and the last non-blank line.
    std::size_t header = lines_.size();
    std::size_t lastUsed = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        // While header equals the line count, the section has not been found yet.
        if (header == lines_.size()) {
            if (line.opensSection && SameNameIgnoringCase(line.section, trimmedSection)) {
                header = i;
                lastUsed = i;
            }
            continue;
        }
        // A later section of the same name is left alone, as Get would not look there either.
        if (line.opensSection) break;
        if (!line.key.empty() && SameNameIgnoringCase(line.key, trimmedKey)) {
            // The key keeps the spelling it has in the file, but blanks around the equals sign are
            // dropped.
            lines_[i] = ParseLine(line.key + "=" + std::string(value));
            return;
        }
        if (!Trim(line.text).empty()) lastUsed = i;
    }
    const std::string entry = std::string(trimmedKey) + "=" + std::string(value);
    if (header != lines_.size()) {
        // The entry goes above the blank lines that close the section: with the heading at 0, an
        // entry at 1 and a blank at 2, it is inserted at 2.
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastUsed + 1), ParseLine(entry));
        return;
    }
    // A new section goes at the end, set off from the one before by a blank line.
    if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back(ParseLine(""));
    // Appended piece by piece: g++ 12 takes a literal + a temporary string at -O2 for a
    // copy that may overlap (-Wrestrict, GCC bug 105329), which it is not.
    std::string heading = "[";
    heading += trimmedSection;
    heading += ']';
    lines_.push_back(ParseLine(std::move(heading)));
    lines_.push_back(ParseLine(entry));
}

std::string ProfileFile::Text() const {
    std::string out;
    if (byteOrderMark_) out += kByteOrderMark;
    for (const Line& line : lines_) {
        out += line.text;
        // Every line gets CRLF, whatever ended it when read, including a last line that had no
        // break.
        out += "\r\n";
    }
    return out;
}

void ProfileFile::Save(const std::filesystem::path& path) const {
    const std::string text = Text();
    try {
        WriteWholeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const AssetFileError& e) {
        throw ProfileFileError(e.what());
    }
}

std::optional<std::string> ReadProfileString(const std::filesystem::path& path, std::string_view section,
                                             std::string_view key) {
    try {
        return ProfileFile::Load(path).Get(section, key);
    } catch (const ProfileFileError&) {
        // An unreadable file gives the same answer as an absent key, so callers cannot tell them
        // apart.
        return std::nullopt;
    }
}

void WriteProfileString(const std::filesystem::path& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    // A file that exists but cannot be read throws here, before Save could replace it with little
    // more than the new entry.
    ProfileFile file = ProfileFile::Load(path);
    file.Set(section, key, value);
    file.Save(path);
}

void WriteProfileStrings(const std::filesystem::path& path, std::string_view section,
                         std::span<const ProfileEntry> entries) {
    ProfileFile file = ProfileFile::Load(path);
    // The changes gather in memory, so one refused entry throws before Save and none is written.
    // If a key comes twice, the later value stays.
    for (const ProfileEntry& entry : entries) file.Set(section, entry.key, entry.value);
    file.Save(path);
}

}  // namespace kv
