// The image-list and wave-list containers. Both files come from outside the
// program (a user may drop in their own "ExpMusic.dxw"), so every length and
// count is checked against hard limits before anything is allocated or read.
#include "platform/asset_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <system_error>
#include <unordered_set>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

#include "platform/byte_order.h"
#include "platform/names.h"

namespace kv {
namespace {

// Packs lists of pictures and sounds into two little-endian container formats, unpacks them again,
// and moves whole files between disk and memory. Both containers share a 12-byte header and
// length-prefixed names and payloads; encoders and decoders run the same record checks, so a list
// that encodes also decodes. Decoding walks one cursor from header to end, so the order of reads
// is the format and must mirror the order of writes. Every refusal is thrown as AssetFileError,
// and no partial list is returned. The file functions know nothing of the containers: writing goes
// through a temporary that is renamed over the target.
constexpr std::array<std::uint8_t, 4> kImageListMagic{'K', 'V', 'I', 'L'};
constexpr std::array<std::uint8_t, 4> kWaveListMagic{'K', 'V', 'W', 'L'};
// Readers accept exactly this number, so any change to the record layout needs a new one, and
// files written before it are then refused.
constexpr std::uint32_t kFormatVersion = 1;

constexpr std::uint32_t kMaxRecords = 4096;
// Small enough for the 16-bit length WriteName puts before a name.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::uint32_t kMaxPayloadBytes = 64u << 20;  // one picture or one sound
constexpr std::int32_t kMaxPatternSide = 65535;
constexpr std::int32_t kMaxPlayCount = 1000;
constexpr std::uintmax_t kMaxWholeFileBytes = 1u << 30;

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Little-endian writer; every field is put down byte by byte so the layout
// does not depend on the host's struct packing or byte order.
class ByteWriter {
public:
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16(std::uint16_t v) { AppendUint16LE(bytes_, v); }
    void U32(std::uint32_t v) { AppendUint32LE(bytes_, v); }
    // The conversion keeps the bit pattern: -1 goes out as FF FF FF FF, and ByteReader::I32 turns
    // it back into -1.
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void Bytes(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    // Hands the buffer over without copying it, so this is the last call on a writer.
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Little-endian reader that refuses to step past the end; `what` names the
// container in error messages.
class ByteReader {
public:
    // Keeps a view and a pointer, not copies: both the bytes and the text behind `what` must
    // outlive the reader.
    ByteReader(std::span<const std::uint8_t> bytes, const char* what) : bytes_(bytes), what_(what) {}

    std::uint8_t U8(const char* field) { return Take(1, field)[0]; }
    std::uint16_t U16(const char* field) { return GetUint16LE(Take(2, field), 0); }
    std::uint32_t U32(const char* field) { return GetUint32LE(Take(4, field), 0); }
    std::int32_t I32(const char* field) { return static_cast<std::int32_t>(U32(field)); }
    // The one place where the cursor moves; the typed reads all go through it and so share its
    // bounds check. The result points into the caller's bytes and is valid only as long as they
    // are.
    std::span<const std::uint8_t> Take(std::size_t count, const char* field) {
        // pos_ never exceeds the size, so the subtraction cannot wrap, whereas pos_ + count could
        // for a huge count. With 10 bytes in all and pos_ at 8, a count of 2 passes and 3 fails.
        if (count > bytes_.size() - pos_) {
            Fail(std::string("truncated: ") + field + " needs " + std::to_string(count) + " bytes at offset " +
                 std::to_string(pos_) + ", only " + std::to_string(bytes_.size() - pos_) + " left");
        }
        auto out = bytes_.subspan(pos_, count);
        pos_ += count;
        return out;
    }
    std::size_t Remaining() const { return bytes_.size() - pos_; }
    [[noreturn]] void Fail(const std::string& message) const {
        throw AssetFileError(std::string(what_) + ": " + message);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    const char* what_;
};

// Names are looked up case-insensitively, so two names that differ only in
// case would make one of them unreachable: such a list is refused.
class NameChecker {
public:
    explicit NameChecker(const char* what) : what_(what) {}
    // Remembers each accepted name, so one checker serves exactly one list, and each name goes
    // through it once.
    void Check(const std::string& name) {
        if (name.empty()) Fail("a record has an empty name");
        if (name.size() > kMaxNameBytes) Fail("name longer than " + std::to_string(kMaxNameBytes) + " bytes");
        for (unsigned char c : name) {
            if (c < 0x20 || c > 0x7E) Fail("name '" + Printable(name) + "' holds a byte outside printable ASCII");
        }
        // Runs after the character check, so the name can stand in the message as it is. "Boom"
        // and "BOOM" both become "boom"; the second insert reports that nothing was added, and the
        // list is refused.
        if (!seen_.insert(LowerAscii(name)).second) Fail("name '" + name + "' occurs twice");
    }

private:
    // Puts '?' for each byte outside printable ASCII, so that control characters from a file do
    // not reach the error message.
    static std::string Printable(const std::string& name) {
        std::string out;
        for (unsigned char c : name) out += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '?';
        return out;
    }
    [[noreturn]] void Fail(const std::string& message) const {
        throw AssetFileError(std::string(what_) + ": " + message);
    }
    const char* what_;
    std::unordered_set<std::string> seen_;
};

bool LooksLikePng(std::span<const std::uint8_t> data) {
    return data.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin());
}

// The caller must supply at least four bytes, as the indexing is unchecked. 00 00 01 40 gives 1 *
// 256 + 64 = 320.
std::uint32_t BigEndian32(std::span<const std::uint8_t> at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// Bytes 4 to 7, between the two tags, hold the RIFF size, which is not looked at here.
bool LooksLikeWav(std::span<const std::uint8_t> data) {
    return data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 &&
           std::memcmp(data.data() + 8, "WAVE", 4) == 0;
}

// The encoders' counterpart of ReadPayloadLength: it keeps them from writing a payload the
// decoders would refuse, and makes the later cast of the size to 32 bits lossless.
void CheckPayloadSize(std::size_t size, const char* what, const std::string& name) {
    if (size > kMaxPayloadBytes) {
        throw AssetFileError(std::string(what) + ": '" + name + "' is larger than " + std::to_string(kMaxPayloadBytes) +
                             " bytes");
    }
}

void WriteHeader(ByteWriter& w, const std::array<std::uint8_t, 4>& magic, std::size_t count, const char* what) {
    if (count > kMaxRecords) {
        throw AssetFileError(std::string(what) + ": more than " + std::to_string(kMaxRecords) + " records");
    }
    w.Bytes(magic);
    w.U32(kFormatVersion);
    w.U32(static_cast<std::uint32_t>(count));
}

// The signature is compared before the version is read, so a wave list given to the image decoder
// is reported as the wrong kind of file. The returned count is only a claim within the limit;
// whether that many records follow shows as they are read.
std::uint32_t ReadHeader(ByteReader& r, const std::array<std::uint8_t, 4>& magic) {
    auto m = r.Take(magic.size(), "signature");
    if (!std::equal(magic.begin(), magic.end(), m.begin())) r.Fail("not this kind of file (wrong signature)");
    std::uint32_t version = r.U32("version");
    if (version != kFormatVersion) {
        r.Fail("format version " + std::to_string(version) + " is not supported (expected " +
               std::to_string(kFormatVersion) + ")");
    }
    std::uint32_t count = r.U32("record count");
    if (count > kMaxRecords)
        r.Fail("record count " + std::to_string(count) + " exceeds " + std::to_string(kMaxRecords));
    return count;
}

// The name must have passed NameChecker first: its 255-byte limit is what makes the cast to 16
// bits lossless. No terminator is written.
void WriteName(ByteWriter& w, const std::string& name) {
    w.U16(static_cast<std::uint16_t>(name.size()));
    w.Bytes(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

// The length may be anything up to 65535 here; Take holds it to the bytes present, and the
// caller's NameChecker applies the tighter limit and the character rules.
std::string ReadName(ByteReader& r) {
    std::uint16_t length = r.U16("name length");
    auto bytes = r.Take(length, "name");
    return std::string(bytes.begin(), bytes.end());
}

// Checks the claim against the fixed limit only. A claim of 200 bytes with 100 left passes here
// and is then refused by Take.
std::uint32_t ReadPayloadLength(ByteReader& r, const std::string& name) {
    std::uint32_t length = r.U32("payload length");
    if (length > kMaxPayloadBytes) {
        r.Fail("'" + name + "' claims " + std::to_string(length) + " bytes, more than the limit of " +
               std::to_string(kMaxPayloadBytes));
    }
    return length;
}

// Together with ReadFlag's strictness this leaves one encoding per list: whatever decodes would
// encode to the same bytes again.
void RequireEnd(const ByteReader& r) {
    if (r.Remaining() != 0) r.Fail(std::to_string(r.Remaining()) + " stray bytes after the last record");
}

// A pattern side of 0 is allowed. The colour must fit 24 bits even when the picture is not marked
// transparent, and of the PNG only the signature is examined.
void CheckImage(const ImageRecord& image, const char* what) {
    auto fail = [&](const std::string& m) { throw AssetFileError(std::string(what) + ": '" + image.name + "' " + m); };
    if (image.patternWidth < 0 || image.patternWidth > kMaxPatternSide || image.patternHeight < 0 ||
        image.patternHeight > kMaxPatternSide) {
        fail("has a pattern size outside 0.." + std::to_string(kMaxPatternSide));
    }
    if (image.transparentColor > 0xFFFFFFu) fail("has a transparent colour beyond 24 bits");
    if (!LooksLikePng(image.png)) fail("is not a PNG picture");
}

void CheckWave(const WaveRecord& wave, const char* what) {
    auto fail = [&](const std::string& m) { throw AssetFileError(std::string(what) + ": '" + wave.name + "' " + m); };
    if (wave.maxPlayCount < 0 || wave.maxPlayCount > kMaxPlayCount) {
        fail("has a maximum playing count outside 0.." + std::to_string(kMaxPlayCount));
    }
    if (!LooksLikeWav(wave.wav)) fail("is not a RIFF WAVE sound");
}

// Refuses 2 to 255 instead of taking them for true, so a misaligned or damaged record is more
// likely to be noticed here.
bool ReadFlag(ByteReader& r, const char* field) {
    std::uint8_t v = r.U8(field);
    if (v > 1) r.Fail(std::string(field) + " flag has the value " + std::to_string(v));
    return v == 1;
}

constexpr const char* kImageListWhat = "image list";
constexpr const char* kWaveListWhat = "wave list";

}  // namespace

std::vector<std::uint8_t> EncodeImageList(const std::vector<ImageRecord>& images) {
    ByteWriter w;
    WriteHeader(w, kImageListMagic, images.size(), kImageListWhat);
    NameChecker names(kImageListWhat);
    // Checks come before the record's first byte is written, since WriteName and the size cast
    // rely on them. The field order below must stay the same as in DecodeImageList.
    for (const ImageRecord& image : images) {
        names.Check(image.name);
        CheckImage(image, kImageListWhat);
        CheckPayloadSize(image.png.size(), kImageListWhat, image.name);
        WriteName(w, image.name);
        w.I32(image.patternWidth);
        w.I32(image.patternHeight);
        w.U8(image.transparent ? 1 : 0);
        w.U32(image.transparentColor);
        w.U32(static_cast<std::uint32_t>(image.png.size()));
        w.Bytes(image.png);
    }
    return w.Take();
}

std::vector<ImageRecord> DecodeImageList(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes, kImageListWhat);
    std::uint32_t count = ReadHeader(r, kImageListMagic);
    NameChecker names(kImageListWhat);
    // Nothing is reserved from the header's count, so a short file claiming 4096 records costs no
    // memory before it fails at the first missing one.
    std::vector<ImageRecord> images;
    for (std::uint32_t i = 0; i < count; ++i) {
        ImageRecord image;
        image.name = ReadName(r);
        names.Check(image.name);
        image.patternWidth = r.I32("pattern width");
        image.patternHeight = r.I32("pattern height");
        image.transparent = ReadFlag(r, "transparency");
        image.transparentColor = r.U32("transparent colour");
        // The length is read while the argument is evaluated, so the cursor already stands on the
        // first payload byte when Take runs. The bytes are then copied, and the record no longer
        // depends on the input.
        auto png = r.Take(ReadPayloadLength(r, image.name), "picture");
        image.png.assign(png.begin(), png.end());
        CheckImage(image, kImageListWhat);
        images.push_back(std::move(image));
    }
    RequireEnd(r);
    return images;
}

std::vector<std::uint8_t> EncodeWaveList(const std::vector<WaveRecord>& waves) {
    ByteWriter w;
    WriteHeader(w, kWaveListMagic, waves.size(), kWaveListWhat);
    NameChecker names(kWaveListWhat);
    // Follows the image encoder's pattern with other fields: the flag comes first, then the
    // playing count. DecodeWaveList reads them in that order.
    for (const WaveRecord& wave : waves) {
        names.Check(wave.name);
        CheckWave(wave, kWaveListWhat);
        CheckPayloadSize(wave.wav.size(), kWaveListWhat, wave.name);
        WriteName(w, wave.name);
        w.U8(wave.looped ? 1 : 0);
        w.I32(wave.maxPlayCount);
        w.U32(static_cast<std::uint32_t>(wave.wav.size()));
        w.Bytes(wave.wav);
    }
    return w.Take();
}

std::vector<WaveRecord> DecodeWaveList(std::span<const std::uint8_t> bytes) {
    ByteReader r(bytes, kWaveListWhat);
    std::uint32_t count = ReadHeader(r, kWaveListMagic);
    NameChecker names(kWaveListWhat);
    std::vector<WaveRecord> waves;
    for (std::uint32_t i = 0; i < count; ++i) {
        WaveRecord wave;
        wave.name = ReadName(r);
        names.Check(wave.name);
        wave.looped = ReadFlag(r, "looped");
        wave.maxPlayCount = r.I32("maximum playing count");
        auto wav = r.Take(ReadPayloadLength(r, wave.name), "sound");
        wave.wav.assign(wav.begin(), wav.end());
        CheckWave(wave, kWaveListWhat);
        waves.push_back(std::move(wave));
    }
    RequireEnd(r);
    return waves;
}

// Reads the size without decoding the picture. Width and height are returned as found, with no
// range check, and anything that does not start as a PNG must gives no value.
std::optional<PngSize> ReadPngSize(std::span<const std::uint8_t> png) {
    // The signature, then the first chunk: length 13, type "IHDR", width and height
    // big-endian.
    constexpr std::size_t header = 8 + 8 + 8;
    // The length test comes first because the fixed offsets below reach up to byte 23.
    if (png.size() < header || !LooksLikePng(png)) return std::nullopt;
    if (BigEndian32(png.subspan(8)) != 13 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    return PngSize{BigEndian32(png.subspan(16)), BigEndian32(png.subspan(20))};
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    auto fail = [&](const std::string& why) { throw AssetFileError(path.string() + ": " + why); };
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (!file) fail(std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 1 << 16> chunk;
    bool tooLarge = false;
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        // Tested before the chunk is appended, so the buffer stays within the limit; a file of
        // exactly the limit is still accepted.
        if (bytes.size() + got > kMaxWholeFileBytes) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it must be asked before the file is closed.
    bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (tooLarge) fail("larger than " + std::to_string(kMaxWholeFileBytes) + " bytes");
    if (readError) fail("read error");
    return bytes;
}

namespace {

// A temporary's name: the target's, then ".tmp" and eight lower-case hexadecimal digits.
constexpr std::string_view kTemporaryMark = ".tmp";
// WriteWholeFile pads to this width and IsTemporaryOf demands it, so both follow a change here.
constexpr std::size_t kTemporaryDigits = 8;

bool IsTemporaryOf(const std::string& name, const std::string& target) {
    // The exact length also keeps the comparisons and the step back from the end within the name.
    // For "ExpMusic.dxw" it is 12 + 4 + 8 = 24 characters, as in "ExpMusic.dxw.tmp0123abcd".
    if (name.size() != target.size() + kTemporaryMark.size() + kTemporaryDigits) return false;
    if (name.compare(0, target.size(), target) != 0) return false;
    if (name.compare(target.size(), kTemporaryMark.size(), kTemporaryMark) != 0) return false;
    return std::all_of(name.end() - kTemporaryDigits, name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Clears what interrupted writes left beside the target and returns how many files went. It must
// not run during a WriteWholeFile to the same path, whose temporary matches too. A folder that
// cannot be read ends the scan without an exception.
int RemoveLeftoverTemporaries(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const std::string target = path.filename().string();
    int removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!IsTemporaryOf(it->path().filename().string(), target)) continue;
        // Kept apart from ec, which ends the loop: one file that cannot be removed does not stop
        // the search for others.
        std::error_code ignored;
        if (it->is_regular_file(ignored) && std::filesystem::remove(it->path(), ignored)) ++removed;
    }
    return removed;
}

void WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // The temporary lives beside the target so the rename stays on one file
    // system and replaces the old file in one step.
    std::random_device entropy;
    char suffix[24];
    // Zero padding keeps the suffix at full length: 0xBEEF becomes ".tmp0000beef". Without it
    // RemoveLeftoverTemporaries would miss names with small numbers.
    std::snprintf(suffix, sizeof suffix, ".tmp%0*x", static_cast<int>(kTemporaryDigits),
                  static_cast<unsigned>(entropy()));
    std::filesystem::path temp = path;
    temp += suffix;

    // Removes the temporary before throwing, so a failed write leaves the old target as it was.
    // The message names the target, not the temporary.
    auto fail = [&](const std::string& why) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw AssetFileError(path.string() + ": cannot write: " + why);
    };
    std::FILE* file = std::fopen(temp.string().c_str(), "wb");
    if (!file) fail(std::strerror(errno));
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The call stands left of && here and in the lines below, so it runs even after an earlier
    // failure; the file is thus closed in either case.
    ok = std::fflush(file) == 0 && ok;
#if defined(__unix__) || defined(__APPLE__)
    // fflush only hands the data to the system; fsync waits until it is written out. Both must
    // precede the rename, or a crash could leave the target's name on incomplete contents.
    ok = ::fsync(fileno(file)) == 0 && ok;
#endif
    // Taken before fclose, which may overwrite errno.
    int savedErrno = errno;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) fail(std::strerror(savedErrno ? savedErrno : errno));
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) fail(ec.message());
}

}  // namespace kv
