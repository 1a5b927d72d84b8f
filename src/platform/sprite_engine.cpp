#include "platform/sprite_engine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/image_list.h"

namespace kv {

namespace {

// Toward zero, like the processor's own conversion; what no int holds becomes INT_MIN.
int Trunc(double v) {
    return v > -2147483649.0 && v < 2147483648.0 ? static_cast<int>(v) : std::numeric_limits<int>::min();
}

// Whether a sprite's rectangle (its view position truncated towards zero, what no int
// holds becoming INT_MIN; its size added, wrapping past the end of the range as the
// processor's add does) shares a pixel with mine; worked without a branch. The
// processor's truncating conversion gives INT_MIN for whatever no int holds, NaN
// included, so it is the truncation above as it stands.
inline bool Overlaps(const Rect& mine, const SpriteBounds& other, double scrollX, double scrollY) {
#if defined(__SSE2__)
    static_assert(offsetof(SpriteBounds, PosY) == offsetof(SpriteBounds, PosX) + sizeof(double));
    static_assert(offsetof(SpriteBounds, SpriteHeight) == offsetof(SpriteBounds, SpriteWidth) + sizeof(int));
    // Left and top, then right and bottom, side by side in one register.
    const __m128i leftTop = _mm_cvttpd_epi32(_mm_add_pd(_mm_loadu_pd(&other.PosX), _mm_set_pd(scrollY, scrollX)));
    const __m128i size = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&other.SpriteWidth));
    const __m128i edges = _mm_unpacklo_epi64(leftTop, _mm_add_epi32(leftTop, size));
    // One comparison for the four: mine.Right > left, mine.Bottom > top, and, with every
    // bit of both sides flipped (which turns the order of ints round without overflow),
    // right > mine.Left and bottom > mine.Top.
    const __m128i flip = _mm_setr_epi32(0, 0, -1, -1);
    const __m128i limits = _mm_xor_si128(_mm_setr_epi32(mine.Right, mine.Bottom, mine.Left, mine.Top), flip);
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(limits, _mm_xor_si128(edges, flip)))) == 15;
#else
    const int left = Trunc(other.PosX + scrollX), top = Trunc(other.PosY + scrollY);
    const auto wrap = [](int a, int b) {
        return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
    };
    const int right = wrap(left, other.SpriteWidth), bottom = wrap(top, other.SpriteHeight);
    return (mine.Left < right) & (mine.Right > left) & (mine.Top < bottom) & (mine.Bottom > top);
#endif
}

// Overlaps for two sprites at once: bit 0 of the answer for the first, bit 1 for the
// second. The same rule, worked for both side by side in the vector registers, with my
// edges laid out for it once per walk.
class PairTest {
public:
    explicit PairTest(const Rect& mine)
        : mine_(mine)
#if defined(__SSE2__)
          ,
          myRightBottom_(_mm_setr_epi32(mine.Right, mine.Bottom, mine.Right, mine.Bottom)),
          myLeftTop_(_mm_setr_epi32(mine.Left, mine.Top, mine.Left, mine.Top))
#endif
    {
    }

    unsigned Overlap(const SpriteBounds& first, const SpriteBounds& second, double scrollX, double scrollY) const {
#if defined(__SSE2__)
        const __m128d scroll = _mm_set_pd(scrollY, scrollX);
        const __m128i firstLeftTop = _mm_cvttpd_epi32(_mm_add_pd(_mm_loadu_pd(&first.PosX), scroll));
        const __m128i secondLeftTop = _mm_cvttpd_epi32(_mm_add_pd(_mm_loadu_pd(&second.PosX), scroll));
        // Left, top of the first; left, top of the second.
        const __m128i leftTop = _mm_unpacklo_epi64(firstLeftTop, secondLeftTop);
        const __m128i sizes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&first.SpriteWidth)),
                                                 _mm_loadl_epi64(
                                                     reinterpret_cast<const __m128i*>(&second.SpriteWidth)));
        const __m128i rightBottom = _mm_add_epi32(leftTop, sizes);
        // mine.Right > left and mine.Bottom > top; right > mine.Left and bottom > mine.Top.
        const __m128i met = _mm_and_si128(_mm_cmpgt_epi32(myRightBottom_, leftTop),
                                          _mm_cmpgt_epi32(rightBottom, myLeftTop_));
        const auto bits = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(met)));
        // Bits 0 and 1 both for the first, 2 and 3 both for the second.
        const unsigned both = bits & (bits >> 1);
        return (both & 1u) | ((both >> 1) & 2u);
#else
        return static_cast<unsigned>(Overlaps(mine_, first, scrollX, scrollY)) |
               (static_cast<unsigned>(Overlaps(mine_, second, scrollX, scrollY)) << 1);
#endif
    }

private:
    [[maybe_unused]] Rect mine_;
#if defined(__SSE2__)
    __m128i myRightBottom_;
    __m128i myLeftTop_;
#endif
};

}  // namespace

// --- TSprite ---------------------------------------------------------------------------

TSprite::TSprite(TSpriteEngine& engine)
    : bounds_(engine.TakeBounds()),
      PosX(bounds_->PosX),
      PosY(bounds_->PosY),
      SpriteWidth(bounds_->SpriteWidth),
      SpriteHeight(bounds_->SpriteHeight),
      Collides(bounds_->Collides),
      engine_(&engine),
      serial_(engine.nextSerial_++) {
    engine.Add(this);
}

TSprite::~TSprite() {
    if (inEngine_) engine_->Remove(this);
    engine_->GiveBackBounds(bounds_);
}

void TSprite::SetDrawZ(int z) {
    if (z == drawZ_) return;
    engine_->EraseDrawOrder(this);
    drawZ_ = z;
    engine_->InsertDrawOrder(this);
}

void TSprite::Kill() {
    if (dead_) return;
    dead_ = true;
    engine_->killed_.push_back(this);
}

double TSprite::ViewX() const { return PosX + engine_->PosX; }
double TSprite::ViewY() const { return PosY + engine_->PosY; }

Rect TSprite::BoundsRect() const { return kv::BoundsRect(Trunc(ViewX()), Trunc(ViewY()), SpriteWidth, SpriteHeight); }

int TSprite::CheckCollisions() {
    if (dead_ || !Collides) return 0;
    const Rect mine = BoundsRect();
    int visited = 0;
    // Sprites made by a collision handler are not visited in this walk. The tests read
    // the engine's block of sprite fields; only a sprite that overlaps is looked at.
    //
    // Each sprite gets the exact test, worked without a branch: in a battle the sprites
    // lie close together, and a test that settles far sprites early guesses badly which
    // way each one goes; here the only branch is whether a sprite is met, which is rare.
    const std::size_t count = engine_->sprites_.size();
    // Only a collision handler can change the engine (add sprites, scroll it): what the
    // loop reads of it is read again after each one.
    const SpriteBounds* const* bounds = engine_->bounds_.data();
    std::size_t end = count;  // the smaller of count and the list's length now
    double scrollX = engine_->PosX, scrollY = engine_->PosY;
    const PairTest pair(mine);
    const auto meets = [&](const SpriteBounds& other) {
        return Overlaps(mine, other, scrollX, scrollY) & other.Collides & (&other != bounds_);
    };
    for (std::size_t i = 0; i < end;) {
        // Two at a time while neither rectangle meets mine, which is nearly always: nothing
        // runs between the test and the step past them, so it sees what the one at a time
        // would, and a sprite whose rectangle does not meet mine is not met.
        if (i + 1 < end && pair.Overlap(*bounds[i], *bounds[i + 1], scrollX, scrollY) == 0) {
            i += 2;
            continue;
        }
        // One of the two may be met: each on its own, with its flag, as the walk goes.
        if (meets(*bounds[i])) {
            ++visited;
            bool done = false;  // would only stop a descent into the other sprite's children
            OnCollision(*engine_->sprites_[i], done);
            bounds = engine_->bounds_.data();
            end = std::min(count, engine_->bounds_.size());
            scrollX = engine_->PosX;
            scrollY = engine_->PosY;
        }
        ++i;
    }
    return visited;
}

void TSprite::OnCollision(TSprite&, bool&) {}
void TSprite::OnDraw() {}
void TSprite::OnMove(int) {}

// --- TImageSprite ----------------------------------------------------------------------

TImageSprite::TImageSprite(TSpriteEngine& engine) : TSprite(engine) {}

int TImageSprite::DrawPattern() const { return Trunc(AnimFrame) + AnimFirst; }

void TImageSprite::OnDraw() {
    if (!Image || !Engine().Surface()) return;
    Image->Draw(*Engine().Surface(), Trunc(ViewX()), Trunc(ViewY()), DrawPattern());
}

void TImageSprite::OnMove(int moveCount) {
    AnimFrame += AnimRate * moveCount;
    if (AnimLoop) {
        if (AnimFrames > 0) {
            // A frame already inside the loop is its own remainder (fmod is exact, and keeps
            // the sign of a zero). One that ran past the end by less than a loop has x - n
            // for its remainder, and that difference is exact for n <= x < 2n (Sterbenz), +0
            // at x = n as fmod gives. Only what is farther off, or strange, needs the call.
            const double n = AnimFrames;
            if (AnimFrame >= n && AnimFrame < 2.0 * n)
                AnimFrame -= n;
            else if (!(AnimFrame >= 0 && AnimFrame < n))
                AnimFrame = std::fmod(AnimFrame, n);
            if (AnimFrame < 0) AnimFrame += AnimFrames;
        } else {
            AnimFrame = 0;
        }
        return;
    }
    // A one-shot animation rests on its last frame.
    if (Trunc(AnimFrame) >= AnimFrames) {
        AnimFrame = std::max(AnimFrames - 1, 0);
        AnimRate = 0;
    }
    if (AnimFrame < 0) {
        AnimFrame = 0;
        AnimRate = 0;
    }
}

void TImageSprite::DescribeFields(FieldSink& sink) const {
    TSprite::DescribeFields(sink);
    sink.Field("Image", Image ? std::string_view(Image->Name()) : std::string_view());
    sink.Field("AnimFrame", AnimFrame);
    sink.Field("AnimFrames", AnimFrames);
    sink.Field("AnimRate", AnimRate);
    sink.Field("AnimFirst", AnimFirst);
    sink.Field("AnimLoop", AnimLoop);
}

// --- TBackgroundSprite -----------------------------------------------------------------

TBackgroundSprite::TBackgroundSprite(TSpriteEngine& engine) : TSprite(engine) {
    // The ground is under everything; nothing collides with it.
    Collides = false;
}

void TBackgroundSprite::SetMapSize(int width, int height) {
    mapWidth_ = std::max(0, width);
    mapHeight_ = std::max(0, height);
    cells_.assign(static_cast<std::size_t>(mapWidth_) * mapHeight_, 0);
}

int TBackgroundSprite::Cell(int x, int y) const {
    if (mapWidth_ == 0 || mapHeight_ == 0) return -1;
    if (Tile) {
        x %= mapWidth_;
        if (x < 0) x += mapWidth_;
        y %= mapHeight_;
        if (y < 0) y += mapHeight_;
    } else if (x < 0 || y < 0 || x >= mapWidth_ || y >= mapHeight_) {
        return -1;
    }
    return cells_[static_cast<std::size_t>(x) * mapHeight_ + y];
}

void TBackgroundSprite::SetCell(int x, int y, int pattern) {
    if (x < 0 || y < 0 || x >= mapWidth_ || y >= mapHeight_) return;
    cells_[static_cast<std::size_t>(x) * mapHeight_ + y] = pattern;
}

void TBackgroundSprite::OnDraw() {
    TDirectDrawSurface* surface = Engine().Surface();
    if (!Image || !surface || mapWidth_ == 0 || mapHeight_ == 0) return;
    const int cw = Image->PatternWidth(), ch = Image->PatternHeight();
    if (cw <= 0 || ch <= 0) return;
    const int originX = Trunc(ViewX()), originY = Trunc(ViewY());
    // Only the cells that meet the surface are drawn.
    auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const int firstColumn = floorDiv(-originX, cw), lastColumn = floorDiv(surface->Width() - 1 - originX, cw);
    const int firstRow = floorDiv(-originY, ch), lastRow = floorDiv(surface->Height() - 1 - originY, ch);
    for (int column = firstColumn; column <= lastColumn; ++column) {
        for (int row = firstRow; row <= lastRow; ++row) {
            const int pattern = Cell(column, row);
            if (pattern < 0) continue;
            Image->Draw(*surface, originX + column * cw, originY + row * ch, pattern);
        }
    }
}

bool TBackgroundSprite::CoversSurface() const {
    const TDirectDrawSurface* surface = Engine().Surface();
    if (!IsVisible || IsDead() || !Tile || !Image || !surface || mapWidth_ == 0 || mapHeight_ == 0) return false;
    const TDirectDrawSurface* sheet = Image->Surface();
    // Every pattern of the picture lies wholly inside it, so a cell draws its whole
    // rectangle, and the cells of a tiled grid lie edge to edge without end.
    if (!sheet || Image->Transparent() || sheet->BitCount() != surface->BitCount() || Image->PatternCount() <= 0)
        return false;
    if (Image->PatternWidth() <= 0 || Image->PatternHeight() <= 0) return false;
    return std::none_of(cells_.begin(), cells_.end(), [](int pattern) { return pattern < 0; });
}

void TBackgroundSprite::DescribeFields(FieldSink& sink) const {
    TSprite::DescribeFields(sink);
    sink.Field("Image", Image ? std::string_view(Image->Name()) : std::string_view());
    sink.Field("Tile", Tile);
    sink.Field("MapWidth", mapWidth_);
    sink.Field("MapHeight", mapHeight_);
}

// --- TSpriteEngine ---------------------------------------------------------------------

TSpriteEngine::TSpriteEngine(TDirectDrawSurface* surface) : surface_(surface) {}

TSpriteEngine::~TSpriteEngine() { Clear(); }

SpriteBounds* TSpriteEngine::TakeBounds() {
    if (spareBounds_.empty()) return &boundsStore_.emplace_back();
    SpriteBounds* bounds = spareBounds_.back();
    spareBounds_.pop_back();
    *bounds = SpriteBounds{};
    return bounds;
}

void TSpriteEngine::GiveBackBounds(SpriteBounds* bounds) { spareBounds_.push_back(bounds); }

void TSpriteEngine::Add(TSprite* sprite) {
    sprites_.push_back(sprite);
    bounds_.push_back(sprite->bounds_);
    InsertDrawOrder(sprite);
}

void TSpriteEngine::Remove(TSprite* sprite) {
    const auto at = std::find(sprites_.begin(), sprites_.end(), sprite);
    if (at != sprites_.end()) {
        bounds_.erase(bounds_.begin() + (at - sprites_.begin()));
        sprites_.erase(at);
    }
    EraseDrawOrder(sprite);
    std::erase(killed_, sprite);
}

bool TSpriteEngine::MadeBefore(const TSprite* a, const TSprite* b) { return a->serial_ < b->serial_; }

void TSpriteEngine::InsertDrawOrder(TSprite* sprite) {
    // A sprite is nearly always the newest of its depth (just made, or just given its
    // depth): it goes on the end without moving the others.
    std::vector<TSprite*>& layer = drawOrder_[sprite->drawZ_];
    if (layer.empty() || MadeBefore(layer.back(), sprite)) {
        layer.push_back(sprite);
        return;
    }
    layer.insert(std::upper_bound(layer.begin(), layer.end(), sprite, MadeBefore), sprite);
}

void TSpriteEngine::EraseDrawOrder(TSprite* sprite) {
    const auto found = drawOrder_.find(sprite->drawZ_);
    if (found == drawOrder_.end()) return;
    std::vector<TSprite*>& layer = found->second;
    const auto at = std::lower_bound(layer.begin(), layer.end(), sprite, MadeBefore);
    if (at != layer.end() && *at == sprite) layer.erase(at);
}

void TSpriteEngine::Move(int moveCount) {
    const std::size_t count = sprites_.size();
    for (std::size_t i = 0; i < count && i < sprites_.size(); ++i) {
        // The sprites lie all over the heap: the next one is fetched while this one moves.
        if (i + 1 < sprites_.size()) {
            const char* next = reinterpret_cast<const char*>(sprites_[i + 1]);
            for (int line = 0; line < 6; ++line) __builtin_prefetch(next + 64 * line);
        }
        sprites_[i]->OnMove(moveCount);
    }
}

void TSpriteEngine::Dead() {
    if (killed_.empty()) return;
    // The two lists trade places each sweep, so neither is allocated again every tick.
    std::vector<TSprite*> doomed = std::move(spareKilled_);
    doomed.clear();
    doomed.swap(killed_);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sprites_.size(); ++i) {
        if (sprites_[i]->dead_) continue;
        sprites_[kept] = sprites_[i];
        bounds_[kept] = bounds_[i];
        ++kept;
    }
    sprites_.resize(kept);
    bounds_.resize(kept);
    for (auto& [depth, layer] : drawOrder_) std::erase_if(layer, [](const TSprite* s) { return s->dead_; });
    for (TSprite* sprite : doomed) {
        sprite->inEngine_ = false;
        delete sprite;
    }
    doomed.clear();
    spareKilled_ = std::move(doomed);
}

void TSpriteEngine::Draw() {
    // A sprite's draw may not add or remove sprites, but it may change depths: draw from a copy.
    std::vector<TSprite*> order;
    order.reserve(sprites_.size());
    for (const auto& [depth, layer] : drawOrder_) order.insert(order.end(), layer.begin(), layer.end());
    for (TSprite* sprite : order)
        if (sprite->IsVisible) sprite->OnDraw();
}

void TSpriteEngine::Clear() {
    std::vector<TSprite*> all;
    all.swap(sprites_);
    bounds_.clear();
    drawOrder_.clear();
    killed_.clear();
    for (TSprite* sprite : all) {
        sprite->inEngine_ = false;
        delete sprite;
    }
}

}  // namespace kv
