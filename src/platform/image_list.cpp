#include "platform/image_list.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/names.h"

namespace kv {

int TPictureCollectionItem::PatternCount() const {
    if (!HasPatternSize()) return 1;
    return (width_ / patternWidth_) * (height_ / patternHeight_);
}

Rect TPictureCollectionItem::PatternRect(int index) const {
    const int pw = PatternWidth(), ph = PatternHeight();
    const int columns = std::max(1, width_ / std::max(1, pw));
    return BoundsRect((index % columns) * pw, (index / columns) * ph, pw, ph);
}

void TPictureCollectionItem::Draw(TDirectDrawSurface& dest, int x, int y, int pattern) const {
    if (!surface_) return;
    const int count = PatternCount();
    if (count <= 0) return;
    pattern %= count;
    if (pattern < 0) pattern += count;
    dest.Draw(x, y, *surface_, PatternRect(pattern), transparent_, surfaceKey_);
}

void TPictureCollectionItem::StretchDraw(TDirectDrawSurface& dest, const Rect& rect, int pattern) const {
    if (!surface_) return;
    const int count = PatternCount();
    if (count <= 0) return;
    pattern %= count;
    if (pattern < 0) pattern += count;
    dest.StretchDraw(rect, *surface_, PatternRect(pattern), transparent_, surfaceKey_);
}

TDXImageList::TDXImageList() = default;
TDXImageList::~TDXImageList() = default;
TDXImageList::TDXImageList(TDXImageList&&) noexcept = default;
TDXImageList& TDXImageList::operator=(TDXImageList&&) noexcept = default;

std::uint64_t TDXImageList::Generation::Next() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// A name looked up lately: in which list, in which state of it, and the answer.
struct FoundName {
    const TDXImageList* list = nullptr;
    std::uint64_t generation = 0;  // 0: nothing here
    std::string name;
    int index = -1;
};

constexpr std::size_t kFoundNames = 64;

std::size_t NameSlot(std::string_view name) {
    std::uint32_t h = 2166136261u;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return (h ^ (h >> 16)) % kFoundNames;
}

}  // namespace

int TDXImageList::IndexOf(std::string_view name) const {
    // Sprites look their pictures up by name as they are made, some dozens a tick, and the
    // search goes through the whole list: the answers are kept, each for the very letters
    // asked, the list and its state, so a kept answer is the search's own. Per thread,
    // as the lists are read from any.
    thread_local std::array<FoundName, kFoundNames> found;
    FoundName& slot = found[NameSlot(name)];
    if (slot.list == this && slot.generation == generation_.Value() && slot.name == name) return slot.index;
    int index = -1;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (SameNameIgnoringCase(items_[i]->name_, name)) {
            index = static_cast<int>(i);
            break;
        }
    }
    slot.list = this;
    slot.generation = generation_.Value();
    slot.name.assign(name);
    slot.index = index;
    return index;
}

TPictureCollectionItem& TDXImageList::Find(std::string_view name) {
    const int index = IndexOf(name);
    if (index < 0) throw ImageListError("Image \"" + std::string(name) + "\" not found");
    return *items_[index];
}

const TPictureCollectionItem& TDXImageList::Find(std::string_view name) const {
    return const_cast<TDXImageList*>(this)->Find(name);
}

TPictureCollectionItem& TDXImageList::AppendCopy(const TPictureCollectionItem& source, std::string name,
                                                 int patternWidth, int patternHeight, bool systemMemory) {
    auto item = std::make_unique<TPictureCollectionItem>();
    item->name_ = std::move(name);
    item->width_ = source.width_;
    item->height_ = source.height_;
    item->patternWidth_ = std::max(0, patternWidth);
    item->patternHeight_ = std::max(0, patternHeight);
    item->transparent_ = source.transparent_;
    item->transparentColor_ = source.transparentColor_;
    item->systemMemory_ = systemMemory;
    item->indices_ = source.indices_;
    item->colors_ = source.colors_;
    item->sharedIndex_ = source.sharedIndex_;
    items_.push_back(std::move(item));
    generation_.Renew();
    return *items_.back();
}

}  // namespace kv
