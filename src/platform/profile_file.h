// Profile files ("name.ini"): sections in brackets, one key=value line per entry, read the way
// Windows reads them, so the settings file stays one that other tools can read and edit.
//
// Reading:
// - section and key names match without regard to letter case (ASCII letters only);
// - a line is trimmed of spaces and tabs at both ends; "[name]" opens a section (the name is
//   what lies between the first "[" and the next "]", trimmed); "key=value" is an entry (the
//   key is what lies before the first "=", trimmed; the value the rest, trimmed); a value held
//   in a matching pair of double or single quotes loses them;
// - lines starting with ";" are comments; lines that are neither section nor entry, and
//   entries before the first section, belong to no key;
// - when a section or key occurs twice, the first one counts;
// - line ends may be CR LF, LF or CR; a UTF-8 byte-order mark at the start is skipped;
// - a missing file reads as an empty one.
//
// Writing changes only the one entry's line (or adds it at the end of its section, or adds the
// section at the end of the file); every other line, comments and order included, stays as it
// was. The file is written with CR LF line ends and replaced in one step (a temporary file
// and a rename), so a crash never leaves half a settings file behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Raised when a profile file cannot be read (other than missing) or written, and for a
// section, key or value that cannot be stored in one line. The text names the file and why.
class ProfileFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of a profile file, line by line, with the lookups and edits of the rules above.
class ProfileFile {
public:
    // A file larger than this is refused: no settings file comes near it, and reading a
    // stray huge file whole would only stall the program.
    static constexpr std::size_t MaxFileSize = 4 * 1024 * 1024;

    ProfileFile() = default;
    static ProfileFile FromText(std::string_view text);
    // A missing file gives an empty profile; any other failure throws ProfileFileError.
    static ProfileFile Load(const std::filesystem::path& path);

    // The entry's value, or nothing when the section or the key is absent.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Sets the entry, keeping the key's spelling where it exists. Throws ProfileFileError for
    // an empty section or key, a line break or NUL anywhere, a "]" in the section, or a key
    // that could not be read back as the same key ("=", or a leading "[" or ";").
    void Set(std::string_view section, std::string_view key, std::string_view value);

    // The whole file as written: every line ended by CR LF.
    std::string Text() const;
    // Writes Text() to `path` through a temporary file and a rename; throws ProfileFileError
    // naming the path and the reason.
    void Save(const std::filesystem::path& path) const;

private:
    struct Line {
        std::string text;     // as read, without its line end
        std::string section;  // for a section line: its name; empty otherwise
        std::string key;      // for an entry: its key; empty otherwise
        std::string value;    // for an entry: its value, trimmed and unquoted
        bool opensSection = false;
    };
    static Line ParseLine(std::string text);

    bool byteOrderMark_ = false;
    std::vector<Line> lines_;
};

// One read or one write of a file, as the settings helpers do it. Reading never throws:
// a file that cannot be read gives nothing, as Windows gives the default. Writing throws
// ProfileFileError, and leaves the old file as it was when the old file cannot be read, so
// that other settings in it are never lost.
std::optional<std::string> ReadProfileString(const std::filesystem::path& path, std::string_view section,
                                             std::string_view key);
void WriteProfileString(const std::filesystem::path& path, std::string_view section, std::string_view key,
                        std::string_view value);
// Several entries of one section set in their order, as that many WriteProfileString calls
// would leave the file, but in one rewrite: a run that ends in the middle leaves all of them
// old or all of them new, never some of each.
struct ProfileEntry {
    std::string_view key;
    std::string_view value;
};
void WriteProfileStrings(const std::filesystem::path& path, std::string_view section,
                         std::span<const ProfileEntry> entries);

}  // namespace kv
