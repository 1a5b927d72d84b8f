// The data-file containers, and the data files the asset builder made for this build.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "app/embedded_resources.h"
#include "platform/asset_files.h"
#include "platform/image_list.h"

namespace kv {
namespace {

// Where the BuiltData tests find img.dat, sounds.dxw, DefMusic.dxw and front1.map. The container
// tests work on bytes in memory and the WholeFiles tests in a temporary folder, so neither needs
// it.
const std::filesystem::path kDataDir = KV_DATA_DIR;

// The eight signature bytes of a PNG and three tag bytes, 11 in all: enough for the containers to
// take it as a picture, though it holds no chunk to draw. Different tags give different payloads,
// so a round trip that mixed up two records would show.
std::vector<std::uint8_t> FakePng(std::uint8_t tag) {
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', tag, tag, tag};
}

// A 12-byte RIFF header and one tag byte, 13 in all. The little-endian size field says 4, which
// covers the letters "WAVE" but not the tag.
std::vector<std::uint8_t> FakeWav(std::uint8_t tag) {
    return {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E', tag};
}

ImageRecord Image(std::string name, int pw, int ph, bool transparent, std::uint32_t key, std::uint8_t tag) {
    return ImageRecord{std::move(name), pw, ph, transparent, key, FakePng(tag)};
}

WaveRecord Wave(std::string name, bool looped, int maxCount, std::uint8_t tag) {
    return WaveRecord{std::move(name), looped, maxCount, FakeWav(tag)};
}

// The size check is an ASSERT because it has to leave the function before the loop indexes past
// the shorter list. The field checks are EXPECTs, so one run reports all the fields that differ.
void ExpectSame(const std::vector<ImageRecord>& a, const std::vector<ImageRecord>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].patternWidth, b[i].patternWidth);
        EXPECT_EQ(a[i].patternHeight, b[i].patternHeight);
        EXPECT_EQ(a[i].transparent, b[i].transparent);
        EXPECT_EQ(a[i].transparentColor, b[i].transparentColor);
        EXPECT_EQ(a[i].png, b[i].png);
    }
}

void ExpectSame(const std::vector<WaveRecord>& a, const std::vector<WaveRecord>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].looped, b[i].looped);
        EXPECT_EQ(a[i].maxPlayCount, b[i].maxPlayCount);
        EXPECT_EQ(a[i].wav, b[i].wav);
    }
}

TEST(AssetContainers, RoundTripEveryField) {
    // The lists reach for the edges of the format: no records at all, a name of 255 bytes, a
    // pattern width of 65535, and 0xFFFFFF, the largest key that fits in 24 bits.
    const std::vector<std::vector<ImageRecord>> imageLists = {
        {},
        {Image("cross", 0, 0, false, 0, 1)},
        {Image("MAP", 300, 300, false, 0, 2), Image("hayabusa", 80, 80, true, 0xFF00FF, 3),
         Image(std::string(255, 'n'), 65535, 1, true, 0xFFFFFF, 4)},
    };
    // A layout change made alike in encoder and decoder still passes here; the fixed offsets in
    // CorruptInputIsRefusedWithAReason are what pin the layout itself.
    for (const auto& list : imageLists) ExpectSame(list, DecodeImageList(EncodeImageList(list)));

    const std::vector<std::vector<WaveRecord>> waveLists = {
        {},
        {Wave("march", true, 0, 5)},
        {Wave("baku", false, 1, 6), Wave("30cal", false, 2, 7), Wave("loud", true, 1000, 8)},
    };
    for (const auto& list : waveLists) ExpectSame(list, DecodeWaveList(EncodeWaveList(list)));
}

TEST(AssetContainers, EveryTruncationIsRefused) {
    // Two records, so that the cuts fall inside the header, inside a record and also exactly
    // between the records. In that last case what remains is well formed, and the record count in
    // the header is what gives it away.
    const auto images = EncodeImageList({Image("a", 8, 8, true, 0xFF00FF, 1), Image("bb", 0, 0, false, 0, 2)});
    const auto waves = EncodeWaveList({Wave("a", false, 2, 1), Wave("bb", true, 0, 2)});
    // Starts at the empty file and stops one byte short of the whole, which is the one length that
    // has to decode.
    for (std::size_t n = 0; n < images.size(); ++n) {
        EXPECT_THROW(DecodeImageList(std::span(images).first(n)), AssetFileError) << "image list cut to " << n;
    }
    for (std::size_t n = 0; n < waves.size(); ++n) {
        EXPECT_THROW(DecodeWaveList(std::span(waves).first(n)), AssetFileError) << "wave list cut to " << n;
    }
}

// Overwrites four bytes in place, lowest first, so 12 becomes 0C 00 00 00. The vector is not
// grown: at + 4 must not go beyond its size.
void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One way to spoil a valid file. The expected text is looked for inside the error message, so a
// case also fails when the decoder refuses the file for some reason other than the one it was
// meant to meet.
struct Corruption {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* expected;  // part of the error message
};

TEST(AssetContainers, CorruptInputIsRefusedWithAReason) {
    // Layout of this list: header 12 bytes; record: name length 2, "ab", pattern
    // width 4, height 4, flag 1, key 4, payload length 4, payload 11.
    const auto valid = EncodeImageList({Image("ab", 8, 8, true, 0xFF00FF, 1)});
    // By the layout above, the flag is at 12 + 2 + 2 + 8 = 24 and the payload length at 24 + 1 + 4
    // = 29, so the payload itself starts at 33. A change to the record layout or to the name "ab"
    // moves all of these.
    const std::size_t record = 12, flag = record + 2 + 2 + 8, length = flag + 1 + 4;
    // A length of 12 asks for one byte more than the 11 present, while 0x7FFFFFFF has to meet the
    // size limit before the truncation check. 0xFFFFFFF0 is -16 when read as a signed width. Index
    // length + 4 + 1 is 34, the 'P' of the PNG signature.
    const std::vector<Corruption> imageCases = {
        {"signature", [](auto& b) { b[0] = 'X'; }, "signature"},
        {"version", [](auto& b) { PutU32(b, 4, 2); }, "version"},
        {"huge record count", [](auto& b) { PutU32(b, 8, 0xFFFFFFFF); }, "record count"},
        {"empty name",
         [&](auto& b) {
             b[record] = 0;
             b[record + 1] = 0;
         },
         "empty name"},
        {"negative pattern width", [&](auto& b) { PutU32(b, record + 4, 0xFFFFFFF0); }, "pattern size"},
        {"flag outside 0 and 1", [&](auto& b) { b[flag] = 2; }, "flag"},
        {"payload longer than the file", [&](auto& b) { PutU32(b, length, 12); }, "truncated"},
        {"payload above the limit", [&](auto& b) { PutU32(b, length, 0x7FFFFFFF); }, "limit"},
        {"not a picture", [&](auto& b) { b[length + 4 + 1] = 'J'; }, "PNG"},
        {"stray bytes", [](auto& b) { b.push_back(0); }, "stray"},
    };
    for (const auto& c : imageCases) {
        // A fresh copy for each case, so that one case's damage cannot be what makes the next one
        // fail.
        auto bytes = valid;
        c.damage(bytes);
        // Written out instead of using EXPECT_THROW because the message has to be examined too.
        try {
            DecodeImageList(bytes);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const AssetFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // The encoder refuses two names that differ only in case, so the clash is made afterwards: the
    // list is encoded with "smokf", whose last letter is then changed in the bytes.
    const auto twins = EncodeImageList({Image("Smoke", 0, 0, false, 0, 1), Image("smokf", 0, 0, false, 0, 2)});
    auto clash = twins;
    const char second[] = "smokf";
    // The length of 5 leaves out the zero that ends the array, which is no part of the name in the
    // file. The first name, "Smoke", does not match, so the search ends at the second one.
    auto at = std::search(clash.begin(), clash.end(), second, second + 5);
    ASSERT_NE(at, clash.end());
    at[4] = 'e';  // one name in two letter cases: one of the two could never be found
    EXPECT_THROW(DecodeImageList(clash), AssetFileError);

    // Wave record: name length 2, "ab", looped 1, maximum count 4, length 4, payload 13.
    const auto validWaves = EncodeWaveList({Wave("ab", false, 2, 1)});
    // The same 12-byte header, then two length bytes and the two letters of the name: looped is at
    // 16 and count at 17. The payload starts at 17 + 4 + 4 = 25, and eight bytes into it stands
    // the 'W' of "WAVE", which the last case spoils.
    const std::size_t looped = 12 + 4, count = looped + 1;
    const std::vector<Corruption> waveCases = {
        {"signature of the other list", [](auto& b) { b[2] = 'I'; }, "signature"},
        {"looped flag", [&](auto& b) { b[looped] = 7; }, "flag"},
        {"negative playing count", [&](auto& b) { PutU32(b, count, 0xFFFFFFFF); }, "playing count"},
        {"not a sound", [&](auto& b) { b[count + 4 + 4 + 8] = 'X'; }, "WAVE"},
    };
    for (const auto& c : waveCases) {
        auto bytes = validWaves;
        c.damage(bytes);
        try {
            DecodeWaveList(bytes);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const AssetFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(AssetContainers, DamagedBytesNeverCrashTheDecoders) {
    const auto images = EncodeImageList({Image("a", 8, 8, true, 0xFF00FF, 1), Image("b", 0, 0, false, 0, 2)});
    const auto waves = EncodeWaveList({Wave("a", false, 2, 1), Wave("b", true, 0, 2)});
    // The lowest bit, the highest bit and all eight bits: small changes, sign and size changes,
    // and complete inversions. They are applied to one byte at a time, always on an undamaged
    // copy.
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        for (std::size_t i = 0; i < images.size(); ++i) {
            auto bytes = images;
            bytes[i] ^= flip;
            // Either outcome is fine, since a flipped bit in a tag byte, for one, still leaves a
            // valid file. Only AssetFileError is swallowed: another exception, such as a failed
            // allocation for a damaged length, still fails the test.
            try {
                DecodeImageList(bytes);
            } catch (const AssetFileError&) {}
        }
        for (std::size_t i = 0; i < waves.size(); ++i) {
            auto bytes = waves;
            bytes[i] ^= flip;
            try {
                DecodeWaveList(bytes);
            } catch (const AssetFileError&) {}
        }
    }
}

TEST(AssetContainers, EncodingRefusesWhatDecodingWouldRefuse) {
    // Several entries sit one step past what the round trip accepts: 256 name bytes against 255,
    // and the key 0x1000000 against 0xFFFFFF. Each list breaks a single rule, so a refusal can be
    // put down to that rule.
    const std::vector<std::pair<const char*, std::vector<ImageRecord>>> images = {
        {"empty name", {Image("", 0, 0, false, 0, 1)}},
        {"name of 256 bytes", {Image(std::string(256, 'n'), 0, 0, false, 0, 1)}},
        {"control character", {Image("a\nb", 0, 0, false, 0, 1)}},
        {"names equal but for case", {Image("Smoke", 0, 0, false, 0, 1), Image("SMOKE", 0, 0, false, 0, 2)}},
        {"negative pattern", {Image("a", -1, 8, false, 0, 1)}},
        {"key beyond 24 bits", {Image("a", 0, 0, true, 0x1000000, 1)}},
        {"not a PNG", {ImageRecord{"a", 0, 0, false, 0, {1, 2, 3}}}},
    };
    for (const auto& [what, list] : images) EXPECT_THROW(EncodeImageList(list), AssetFileError) << what;
    EXPECT_THROW(EncodeWaveList({Wave("a", false, -1, 1)}), AssetFileError);
    EXPECT_THROW(EncodeWaveList({WaveRecord{"a", false, 0, {'R', 'I', 'F', 'F'}}}), AssetFileError);
}

class WholeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder carries the running test's name, so tests of this fixture that run at the
        // same time in separate processes do not disturb each other. It is cleared first because a
        // run that was killed never reached TearDown, and its files would upset the directory
        // count.
        dir_ = std::filesystem::temp_directory_path() /
               ("kv_asset_files_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(WholeFiles, RewritingReplacesTheWholeFileAndLeavesNothingBehind) {
    const auto path = dir_ / "img.dat";
    // The longer content is written first: 3 bytes put over 5000 without cutting the file would
    // leave 4997 old ones at its end.
    const std::vector<std::uint8_t> longer(5000, 7), shorter{1, 2, 3};
    WriteWholeFile(path, longer);
    WriteWholeFile(path, shorter);
    EXPECT_EQ(ReadWholeFile(path), shorter);
    // Writing nothing has to leave an empty file, not a missing one, which ReadWholeFile would
    // answer with an exception.
    WriteWholeFile(path, {});
    EXPECT_TRUE(ReadWholeFile(path).empty());
    // The one entry is img.dat itself; a temporary left beside it would make two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

// What a killed write leaves is the target's name, ".tmp" and eight hexadecimal digits:
// exactly those go, the player's own files that merely look alike stay.
TEST_F(WholeFiles, LeftoverTemporariesOfTheFileAreRemovedAndNothingElse) {
    const auto path = dir_ / "Korvastel.ini";
    const std::vector<std::uint8_t> kept{'k'};
    WriteWholeFile(path, kept);
    // The names to be kept each miss the pattern in one way: seven digits, nine digits, capital
    // digits, letters that are not hexadecimal, the target's name in another case, another file's
    // temporary, and a different ending.
    const struct {
        const char* name;
        bool removed;
    } cases[] = {
        {"Korvastel.ini.tmp0a1b2c3d", true},  {"Korvastel.ini.tmpffffffff", true},
        {"Korvastel.ini.tmp0a1b2c3", false},  {"Korvastel.ini.tmp0a1b2c3d4", false},
        {"Korvastel.ini.tmp0A1B2C3D", false}, {"Korvastel.ini.tmpnotmine!", false},
        {"korvastel.ini.tmp0a1b2c3d", false}, {"netplay.log.tmp0a1b2c3d", false},
        {"Korvastel.ini.bak", false},
    };
    for (const auto& c : cases) WriteWholeFile(dir_ / c.name, kept);
    EXPECT_EQ(RemoveLeftoverTemporaries(path), 2);
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir_ / c.name), !c.removed) << c.name;
    // The target shares its name's beginning with the leftovers, so it is checked to have survived
    // with its content.
    EXPECT_EQ(ReadWholeFile(path), kept);
    // A folder that does not exist counts as having nothing to remove: the answer is 0, not an
    // exception.
    EXPECT_EQ(RemoveLeftoverTemporaries(dir_ / "no_such_folder" / "Korvastel.ini"), 0);
}

TEST_F(WholeFiles, FailuresNameThePath) {
    const auto missing = dir_ / "no_such.dxw";
    try {
        ReadWholeFile(missing);
        ADD_FAILURE() << "a missing file was read";
    } catch (const AssetFileError& e) {
        EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
    }
    // A write into a missing folder has to fail without creating that folder on the way, which the
    // next check confirms.
    EXPECT_THROW(WriteWholeFile(dir_ / "no_such_folder" / "front1.map", std::vector<std::uint8_t>{1}), AssetFileError);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "no_such_folder"));
}

// The data files of this build.

struct PngFacts {
    // Read straight from the chunks, so the checks see what the file stores and not what an image
    // library turns it into. The values stay 0 and the palette empty when their chunk is not
    // found.
    int width = 0, height = 0, bitDepth = 0, colorType = 0;
    std::vector<std::uint32_t> palette;  // 0xRRGGBB
};

// Walks the chunks from byte 8, just past the signature. A chunk is a big-endian length, four
// letters of type, the data and a four-byte checksum, so even an empty one takes the 12 bytes the
// loop asks for. The checksums are passed over without being compared.
PngFacts InspectPng(const std::vector<std::uint8_t>& png) {
    PngFacts facts;
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
               png[at + 3];
    };
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::uint32_t length = be32(at);
        std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                         png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        std::size_t data = at + 8;
        // A length that runs past the end stops the walk; what was gathered up to there is still
        // returned.
        if (data + length > png.size()) break;
        if (type == "IHDR") {
            facts.width = static_cast<int>(be32(data));
            facts.height = static_cast<int>(be32(data + 4));
            facts.bitDepth = png[data + 8];
            facts.colorType = png[data + 9];
        } else if (type == "PLTE") {
            // Three bytes make a colour, and the i + 2 test leaves out an incomplete last one.
            for (std::size_t i = 0; i + 2 < length; i += 3) {
                facts.palette.push_back((std::uint32_t{png[data + i]} << 16) | (std::uint32_t{png[data + i + 1]} << 8) |
                                        png[data + i + 2]);
            }
        }
        // The length counts the data alone, hence the 4 for the checksum: a 13-byte IHDR at 8 has
        // its data at 16, and the next chunk starts at 16 + 13 + 4 = 33.
        at = data + length + 4;
    }
    return facts;
}

class BuiltData : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Loaded once for all the tests of this fixture. byName_ holds pointers into images_, so
        // the vector must not grow or be replaced once the map has been filled.
        images_ = DecodeImageList(ReadWholeFile(kDataDir / "img.dat"));
        for (const auto& image : images_) byName_[image.name] = &image;
    }
    static const ImageRecord& Named(const std::string& name) {
        auto it = byName_.find(name);
        // Throwing ends the test with the missing name in its message, where a default record
        // would lead to puzzling failures later.
        if (it == byName_.end()) throw std::runtime_error("no image " + name);
        return *it->second;
    }
    // Columns times rows of whole patterns: 900 by 600 pixels with patterns of 300 by 300 give 3 *
    // 2 = 6. A picture without a pattern size counts as one.
    static int Patterns(const ImageRecord& image) {
        PngFacts f = InspectPng(image.png);
        if (image.patternWidth <= 0 || image.patternHeight <= 0) return 1;
        return (f.width / image.patternWidth) * (f.height / image.patternHeight);
    }
    static inline std::vector<ImageRecord> images_;
    static inline std::map<std::string, const ImageRecord*> byName_;
};

TEST_F(BuiltData, ImageListHoldsEveryNameTheGameLooksUp) {
    const char* required[] = {"MAP",        "MAP_small",   "aim",    "cross",        "hayabusa",     "spitfire_mk1",
                              "M3_dai",     "97t_dai",     "M3_hou", "97t_hou",      "hayabusa_JIB", "spitfire_mk1_JIB",
                              "M3_dai_JIB", "97t_dai_JIB", "50cal",  "30cal",        "20mm",         "bomb",
                              "Explosion",  "explosion_s", "Smoke",  "rocket_smoke", "item_hp",      "item_pow"};
    for (const char* name : required) EXPECT_TRUE(byName_.count(name)) << name;
}

TEST_F(BuiltData, PicturesShareOneEightBitPaletteWithBlackAndTheKey) {
    // Gathers the colours of all the pictures. With no more than 256 different ones in total, a
    // single 8-bit table can serve them all at the same time.
    std::set<std::uint32_t> all;
    for (const auto& image : images_) {
        PngFacts f = InspectPng(image.png);
        // 3 is the PNG colour type for pixels that are palette indices.
        EXPECT_EQ(f.colorType, 3) << image.name << " is not indexed";
        EXPECT_EQ(f.bitDepth, 8) << image.name;
        // A width of 0 means the picture is not divided into patterns; the test also keeps the
        // remainder below from dividing by zero.
        if (image.patternWidth > 0) {
            EXPECT_EQ(f.width % image.patternWidth, 0) << image.name;
            EXPECT_EQ(f.height % image.patternHeight, 0) << image.name;
        }
        // Exactly one entry, so that a single index stands for the key in each picture.
        EXPECT_EQ(std::count(f.palette.begin(), f.palette.end(), 0xFF00FFu), 1) << image.name;
        if (image.transparent) {
            EXPECT_EQ(image.transparentColor, 0xFF00FFu) << image.name;
        }
        all.insert(f.palette.begin(), f.palette.end());
    }
    EXPECT_LE(all.size(), 256u);
    EXPECT_TRUE(all.count(0));
    for (const char* opaque : {"MAP", "MAP_small"}) EXPECT_FALSE(Named(opaque).transparent) << opaque;
}

// An opaque tile drawn with a pixel of the key colour would show the wrong
// colour wherever the key is special; the terrain must never use it.
TEST_F(BuiltData, TerrainNeverUsesTheKeyColour) {
    for (const char* name : {"MAP", "MAP_small"}) {
        const ImageRecord& image = Named(name);
        // The stream reads the record's bytes in place without copying them. IMG_LoadPNG_RW leaves
        // the stream open, so it is closed here whether or not the loading worked.
        SDL_RWops* rw = SDL_RWFromConstMem(image.png.data(), static_cast<int>(image.png.size()));
        SDL_Surface* s = IMG_LoadPNG_RW(rw);
        SDL_RWclose(rw);
        ASSERT_NE(s, nullptr) << IMG_GetError();
        // With one byte per pixel the pixels are palette indices, and the loops below read them as
        // such. It has to be an ASSERT, because a surface of true colour has no palette to go
        // through.
        ASSERT_EQ(s->format->BytesPerPixel, 1);
        // A set, because the loaded palette might hold the key colour at more than one index, and
        // a pixel using any of those counts.
        std::set<int> keys;
        for (int i = 0; i < s->format->palette->ncolors; ++i) {
            SDL_Color c = s->format->palette->colors[i];
            if (c.r == 0xFF && c.g == 0 && c.b == 0xFF) keys.insert(i);
        }
        int keyed = 0;
        for (int y = 0; y < s->h; ++y) {
            // Rows lie pitch bytes apart, which can be more than the width when SDL pads them.
            const auto* row = static_cast<const std::uint8_t*>(s->pixels) + y * s->pitch;
            for (int x = 0; x < s->w; ++x) keyed += keys.count(row[x]) ? 1 : 0;
        }
        EXPECT_EQ(keyed, 0) << name;
        SDL_FreeSurface(s);
    }
}

TEST_F(BuiltData, PicturesFitHowTheGameUsesThem) {
    // The overview map draws the same pattern numbers as the terrain.
    EXPECT_EQ(Named("MAP").patternWidth, 300);
    // Against the terrain's 300 this makes one overview pixel stand for 100 pixels of the world.
    EXPECT_EQ(Named("MAP_small").patternWidth, 3);
    EXPECT_EQ(Patterns(Named("MAP")), Patterns(Named("MAP_small")));
    // A hit's small burst plays with the frame count of the big one.
    EXPECT_GE(Patterns(Named("explosion_s")), Patterns(Named("Explosion")));
    // Muzzle points turn about (w/2, w/2) of a square picture: they must lie in it.
    const std::vector<std::pair<const char*, std::vector<std::pair<int, int>>>> guns = {
        {"spitfire_mk1", {{60, 10}, {60, 20}, {60, 30}, {60, 50}, {60, 60}, {60, 70}}},
        {"hayabusa", {{53, 37}, {53, 42}}},
        {"97t_dai", {{55, 58}}},
    };
    // The points repeat the Muzzles rows of unit_types.h by hand, so a change there has to be made
    // here too. The highest spitfire value, 70, asks for a square of at least 71 pixels. M3_dai is
    // left out because its row puts the gun at the picture's centre.
    for (const auto& [name, points] : guns) {
        const ImageRecord& unit = Named(name);
        EXPECT_EQ(unit.patternWidth, unit.patternHeight) << name;
        for (auto [x, y] : points) {
            EXPECT_LT(x, unit.patternWidth) << name;
            EXPECT_LT(y, unit.patternHeight) << name;
        }
    }
    // A turret drawn at its fixed offset from the hull must turn about the
    // hull's own centre, or it would wander off the hull as the hull turns.
    const struct {
        // The same names and offsets as the Turrets rows in unit_types.h, and likewise to be kept
        // in step with them.
        const char *hull, *turret;
        int offsetX, offsetY;
    } turrets[] = {{"M3_dai", "M3_hou", 20, 20}, {"97t_dai", "97t_hou", 34, 31}};
    for (const auto& t : turrets) {
        const ImageRecord& hull = Named(t.hull);
        const ImageRecord& turret = Named(t.turret);
        // Centres agree when the margins on both sides are equal: an offset of 20 needs a turret
        // 40 pixels narrower than its hull, and an offset of 34 one that is 68 narrower.
        EXPECT_EQ(2 * t.offsetX + turret.patternWidth, hull.patternWidth) << t.turret;
        EXPECT_EQ(2 * t.offsetY + turret.patternHeight, hull.patternHeight) << t.turret;
    }
}

struct WavFacts {
    int format = 0, channels = 0, rate = 0, bits = 0;
    std::uint32_t dataBytes = 0;
    // Data bytes over bytes per second: 16-bit mono at 22050 Hz uses 44100 a second, so 88200
    // bytes last 2 seconds. A missing header value gives 0 instead of a division by zero, and 0
    // then fails the tests' minimum lengths.
    double Seconds() const { return rate && channels && bits ? dataBytes / double(rate * channels * bits / 8) : 0; }
};

WavFacts InspectWav(const std::vector<std::uint8_t>& wav) {
    WavFacts f;
    auto u16 = [&](std::size_t at) { return wav[at] | (wav[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | (std::uint32_t(u16(at + 2)) << 16); };
    // Starts at 12, after "RIFF", the size and "WAVE". Each chunk has eight bytes of name and size
    // before its data, and these must fit for the loop to go on.
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        std::uint32_t size = u32(at + 4);
        // The 24 bytes are the chunk's own eight and the 16 of the basic format fields, of which
        // the last read, the bits per sample, ends at offset 23.
        if (std::memcmp(&wav[at], "fmt ", 4) == 0 && at + 24 <= wav.size()) {
            f.format = u16(at + 8);
            f.channels = u16(at + 10);
            f.rate = static_cast<int>(u32(at + 12));
            f.bits = u16(at + 22);
        } else if (std::memcmp(&wav[at], "data", 4) == 0) {
            f.dataBytes = size;
        }
        // Chunks start at even offsets, so data of odd size is followed by a padding byte: a size
        // of 5 moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return f;
}

TEST_F(BuiltData, EffectsCarryTheirPlayingLimits) {
    const std::map<std::string, int> limits = {{"baku", 1},     {"Explosion", 2}, {"30cal", 2},     {"50cal", 2},
                                               {"kan", 2},      {"bazooka", 1},   {"bomb_drop", 0}, {"destroyed", 0},
                                               {"tank_hou", 2}, {"20mm", 2},      {"gethp", 2},     {"getammo", 2}};
    const auto waves = DecodeWaveList(ReadWholeFile(kDataDir / "sounds.dxw"));
    std::map<std::string, const WaveRecord*> byName;
    for (const auto& w : waves) byName[w.name] = &w;
    // Together with the search for each name below, equal counts mean that the file holds these
    // effects and no others.
    EXPECT_EQ(waves.size(), limits.size());
    for (const auto& [name, limit] : limits) {
        // An ASSERT, because byName[name] on a missing name would insert a null pointer, which the
        // next line would follow.
        ASSERT_TRUE(byName.count(name)) << name;
        const WaveRecord& w = *byName[name];
        EXPECT_EQ(w.maxPlayCount, limit) << name;
        EXPECT_FALSE(w.looped) << name;
        WavFacts f = InspectWav(w.wav);
        // Format 1 is plain uncompressed PCM.
        EXPECT_EQ(f.format, 1) << name;
        EXPECT_EQ(f.bits, 16) << name;
        EXPECT_GT(f.Seconds(), 0.05) << name;
    }
}

TEST_F(BuiltData, ProgramCarriesTheEffectsItWasBuiltWith) {
    const auto file = ReadWholeFile(kDataDir / "sounds.dxw");
    const auto embedded = EmbeddedWaveList();
    // The sizes have to agree before the comparison: std::equal is given no end for the file and
    // reads as many bytes from it as the embedded list has.
    ASSERT_EQ(embedded.size(), file.size());
    EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), file.begin()));
}

TEST_F(BuiltData, GameLoadsTheImageListOntoItsOwnPaletteWithoutQuantising) {
    TDXImageList list;
    list.LoadFromFile(kDataDir / "img.dat");
    const Palette& palette = list.BuildSharedPalette();
    EXPECT_EQ(RgbColor(palette[0].peRed, palette[0].peGreen, palette[0].peBlue), 0u);
    // Every picture's own colours are in the table exactly: the builder's palette fits.
    std::set<std::uint32_t> table;
    // A set, because the order of the shared table does not matter here beyond entry 0; a colour
    // just has to be present without having been changed.
    for (const auto& e : palette) table.insert(RgbColor(e.peRed, e.peGreen, e.peBlue));
    for (const auto& image : images_)
        for (std::uint32_t c : InspectPng(image.png).palette) EXPECT_TRUE(table.count(c)) << image.name << " " << c;
}

TEST_F(BuiltData, MusicListHoldsALoopedMarch) {
    const auto music = DecodeWaveList(ReadWholeFile(kDataDir / "DefMusic.dxw"));
    // An empty list would slip through the loop below without a single check.
    ASSERT_FALSE(music.empty());
    for (const auto& track : music) {
        EXPECT_TRUE(track.looped) << track.name;
        double seconds = InspectWav(track.wav).Seconds();
        EXPECT_GE(seconds, 30) << track.name;
        EXPECT_LE(seconds, 60) << track.name;
    }
}

TEST_F(BuiltData, MapRecordKeepsTheEditorLayout) {
    const auto map = ReadWholeFile(kDataDir / "front1.map");
    // Has to stop the test on failure, since the fixed offsets below reach up to 399720 and are
    // read without any further test of the size.
    ASSERT_EQ(map.size(), 399796u);
    auto i32 = [&](std::size_t at) {
        // The top byte is widened to unsigned before its shift by 24, so a byte of 128 or more
        // does not shift into the sign of an int.
        return static_cast<std::int32_t>(map[at] | (map[at + 1] << 8) | (map[at + 2] << 16) |
                                         (std::uint32_t{map[at + 3]} << 24));
    };
    // The text is compared with an explicit length of 18, 14 letters and four zeros; as a plain C
    // string it would end at the first zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data()), 18), std::string("forZOLMERAV1.0\0\0\0\0", 18));
    for (std::size_t block : {18u, 3018u, 6018u}) {
        // The first 1024 bytes of a block hold a space as one more than its code, while the byte
        // right after them holds it unchanged. Samples are taken at both ends of that stretch and
        // just past it.
        EXPECT_EQ(map[block], ' ' + 1) << "text blocks keep their stored transformation";
        EXPECT_EQ(map[block + 1023], ' ' + 1);
        EXPECT_EQ(map[block + 1024], ' ');
    }
    for (std::size_t entry = 0; entry < 10; ++entry) {
        // EXPECT_STREQ reads up to a zero byte, so this also shows that the name is terminated
        // within its entry.
        EXPECT_STREQ(reinterpret_cast<const char*>(&map[9020 + entry * 264]), "NIL");
    }
    EXPECT_EQ(i32(12596), 0);
    EXPECT_EQ(i32(12600), 8850);
    EXPECT_EQ(map[12604 + 1501], 1);
    // Records of 1512 bytes start at 12604, and this reads number 255. The 256 of them end at
    // 12604 + 387072 = 399676, the offset read next.
    EXPECT_EQ(map[12604 + 255 * 1512 + 1503], 1);
    EXPECT_EQ(map[399676], 1);
    EXPECT_EQ(map[399720], 0);
}

TEST_F(BuiltData, MapGridNamesTerrainTilesColumnByColumn) {
    const auto map = ReadWholeFile(kDataDir / "front1.map");
    ASSERT_EQ(map.size(), 399796u);
    // x picks the column of 30 bytes and y the place within it: tile 1, 8 is at 11696 + 38 =
    // 11734. The 900 bytes end at 12596, where the layout test above reads its first number.
    auto tile = [&](int x, int y) { return map[11696 + static_cast<std::size_t>(x * 30 + y)]; };
    const int patterns = Patterns(Named("MAP"));
    std::map<int, int> uses;
    for (int x = 0; x < 30; ++x) {
        for (int y = 0; y < 30; ++y) {
            // Tile numbers are pattern numbers counted from 0, so the pattern count itself is
            // already too high.
            EXPECT_LT(tile(x, y), patterns) << x << ", " << y;
            ++uses[tile(x, y)];
        }
    }
    // The two spawn points' airfields and the objective's fortress are tiles
    // of their own; read the grid the wrong way round and they are not.
    const std::pair<int, int> landmarks[] = {{1, 8}, {28, 28}, {15, 14}};
    std::set<int> seen;
    for (auto [x, y] : landmarks) {
        // The uses were counted over the whole grid, so 1 means that no other cell shows this
        // tile.
        EXPECT_EQ(uses[tile(x, y)], 1) << "tile " << x << ", " << y;
        seen.insert(tile(x, y));
    }
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace kv
