// The named image list: every picture the game draws, loaded from "img.dat".
// All pictures share one 256-colour table (index 0 black), so the whole game can be
// drawn on an 8-bit indexed screen and the screen's palette can be faded as one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/surface.h"

namespace kv {

struct ImageRecord;

// Raised for an image name the list does not hold, and for pictures it cannot read.
class ImageListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One picture of the list: its pixels, its pattern grid and its transparency.
class TPictureCollectionItem {
public:
    const std::string& Name() const { return name_; }
    int Width() const { return width_; }  // the whole picture
    int Height() const { return height_; }
    // A picture without a pattern size is one pattern of its whole size.
    bool HasPatternSize() const { return patternWidth_ > 0 && patternHeight_ > 0; }
    int PatternWidth() const { return patternWidth_ > 0 ? patternWidth_ : width_; }
    int PatternHeight() const { return patternHeight_ > 0 ? patternHeight_ : height_; }
    int PatternCount() const;
    // Patterns run left to right, then top to bottom.
    Rect PatternRect(int index) const;
    bool Transparent() const { return transparent_; }
    std::uint32_t TransparentColor() const { return transparentColor_; }
    bool SystemMemory() const { return systemMemory_; }

    // Draws one pattern (taken modulo the pattern count, as negative and large frame
    // numbers can reach here) with its top-left corner at (x, y).
    void Draw(TDirectDrawSurface& dest, int x, int y, int pattern) const;
    // Scales one pattern into dest.
    void StretchDraw(TDirectDrawSurface& dest, const Rect& rect, int pattern) const;

    // The picture as the current display shows it (after Restore).
    const TDirectDrawSurface* Surface() const { return surface_.get(); }
    std::uint32_t SurfaceKey() const { return surfaceKey_; }

private:
    friend class TDXImageList;
    std::string name_;
    int width_ = 0;
    int height_ = 0;
    int patternWidth_ = 0;
    int patternHeight_ = 0;
    bool transparent_ = false;
    std::uint32_t transparentColor_ = 0;
    bool systemMemory_ = true;
    // The picture as loaded: indices into its own colours.
    std::vector<std::uint8_t> indices_;
    std::vector<std::uint32_t> colors_;      // 0xRRGGBB per index
    std::vector<std::uint8_t> sharedIndex_;  // own index -> index in the shared table
    std::unique_ptr<TDirectDrawSurface> surface_;
    std::uint32_t surfaceKey_ = 0;
};

class TDXImageList {
public:
    TDXImageList();
    ~TDXImageList();
    TDXImageList(const TDXImageList&) = delete;
    TDXImageList& operator=(const TDXImageList&) = delete;
    TDXImageList(TDXImageList&&) noexcept;
    TDXImageList& operator=(TDXImageList&&) noexcept;

    // LoadFromFile, LoadFromRecords, BuildSharedPalette and Restore need the PNG decoder
    // and the quantiser: they are defined in image_loading.cpp, in the platform library,
    // and only the main window (and tests) call them. The world looks pictures up and
    // draws them, which the core library does alone.

    // Replaces the list with the pictures of an image-list file.
    void LoadFromFile(const std::filesystem::path& path);
    void LoadFromRecords(const std::vector<ImageRecord>& records);

    int Count() const { return static_cast<int>(items_.size()); }
    TPictureCollectionItem& Item(int index) { return *items_.at(index); }
    const TPictureCollectionItem& Item(int index) const { return *items_.at(index); }
    // Looks a picture up by name without regard to letter case; throws ImageListError
    // naming the picture when there is none.
    TPictureCollectionItem& Find(std::string_view name);
    const TPictureCollectionItem& Find(std::string_view name) const;
    int IndexOf(std::string_view name) const;  // -1 when absent

    // Appends a copy of a picture under a new name and pattern size.
    TPictureCollectionItem& AppendCopy(const TPictureCollectionItem& source, std::string name, int patternWidth,
                                       int patternHeight, bool systemMemory);

    // Builds the shared 256-colour table from every picture (index 0 black) and maps
    // each picture to it. Where the pictures hold more colours than fit, the table is
    // quantised and every picture takes its nearest colours.
    const Palette& BuildSharedPalette();
    const Palette& SharedPalette() const { return palette_; }

    // Rebuilds every picture's surface for a display of this bit count; 8-bit surfaces
    // read their colours from displayPalette.
    void Restore(int bitCount, const Palette* displayPalette);

private:
    // A number no other state of any list has had: it changes whenever the pictures or
    // their order do (a load, an added copy, a move, to both lists), so a name looked up
    // in one state is never answered from another. See IndexOf.
    class Generation {
    public:
        Generation() : value_(Next()) {}
        Generation(Generation&& other) noexcept : value_(Next()) { other.value_ = Next(); }
        Generation& operator=(Generation&& other) noexcept {
            value_ = Next();
            other.value_ = Next();
            return *this;
        }
        void Renew() { value_ = Next(); }
        std::uint64_t Value() const { return value_; }

    private:
        static std::uint64_t Next();
        std::uint64_t value_;
    };

    std::vector<std::unique_ptr<TPictureCollectionItem>> items_;
    Generation generation_;
    Palette palette_{};
    bool paletteBuilt_ = false;
};

}  // namespace kv
