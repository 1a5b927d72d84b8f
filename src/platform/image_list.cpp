#include "platform/image_list.h"

#include <algorithm>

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

int TDXImageList::IndexOf(std::string_view name) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (SameNameIgnoringCase(items_[i]->name_, name)) return static_cast<int>(i);
    return -1;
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
    return *items_.back();
}

}  // namespace kv
