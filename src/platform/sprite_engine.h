// The sprite layer: sprites kept in creation order, moved, swept, drawn by depth and
// tested against each other by their rectangles.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string_view>
#include <vector>

#include "platform/surface.h"

namespace kv {

class TPictureCollectionItem;
class TSpriteEngine;

// Where a sprite tells its own fields, by name, to whoever records the world (a trace
// of every tick, say) without the sprite layer knowing the recording's format.
class FieldSink {
public:
    virtual ~FieldSink() = default;
    virtual void Field(const char* name, double value) = 0;
    virtual void Field(const char* name, long long value) = 0;
    virtual void Field(const char* name, bool value) = 0;
    virtual void Field(const char* name, std::string_view value) = 0;
    // Without these an int would be ambiguous and a literal would pass as a bool.
    void Field(const char* name, int value) { Field(name, static_cast<long long>(value)); }
    void Field(const char* name, const char* value) { Field(name, std::string_view(value)); }
};

// The fields of a sprite that a collision walk reads. The engine keeps those of all its
// sprites side by side, so that a walk reads one small block of memory rather than a
// piece of every sprite, wherever the sprite lies on the heap.
struct SpriteBounds {
    double PosX = 0;
    double PosY = 0;
    int SpriteWidth = 0;
    int SpriteHeight = 0;
    bool Collides = true;
};

// A sprite belongs to the engine it was constructed on: create it with new, and the
// engine frees it at the sweep after it is killed (or when the engine is cleared).
class TSprite {
private:
    SpriteBounds* bounds_;  // first: the fields below are its

public:
    explicit TSprite(TSpriteEngine& engine);
    virtual ~TSprite();
    TSprite(const TSprite&) = delete;
    TSprite& operator=(const TSprite&) = delete;

    double& PosX;
    double& PosY;
    int DrawZ() const { return drawZ_; }
    void SetDrawZ(int z);  // re-sorts the engine's draw order
    int& SpriteWidth;
    int& SpriteHeight;
    bool& Collides;
    bool IsVisible = true;

    // Marks the sprite for the engine's next dead sweep. It stays in the list (and is
    // still moved, if the move is under way) until then.
    void Kill();
    bool IsDead() const { return dead_; }

    // The sprite's place in the view: its position plus the engine's scroll offset.
    double ViewX() const;
    double ViewY() const;
    Rect BoundsRect() const;  // whole pixels in view coordinates

    // Visits every other collidable sprite whose rectangle overlaps this one, in list
    // order, and calls OnCollision for it. Returns how many were visited. A dead or
    // non-colliding sprite tests nothing.
    int CheckCollisions();

    virtual void OnCollision(TSprite& other, bool& done);
    virtual void OnDraw();
    virtual void OnMove(int moveCount);

    // The class's name as the game calls it, and the fields a class adds to those of
    // TSprite; an override reports its base's fields first.
    virtual const char* ClassName() const { return "TSprite"; }
    virtual void DescribeFields(FieldSink& sink) const { (void)sink; }

    TSpriteEngine& Engine() const { return *engine_; }

private:
    friend class TSpriteEngine;
    TSpriteEngine* engine_;
    std::uint64_t serial_;
    int drawZ_ = 0;
    bool dead_ = false;
    bool inEngine_ = true;
};

// A sprite showing one pattern of a picture, with frame animation.
class TImageSprite : public TSprite {
public:
    explicit TImageSprite(TSpriteEngine& engine);

    const TPictureCollectionItem* Image = nullptr;
    double AnimFrame = 0;
    int AnimFrames = 0;
    double AnimRate = 0;
    int AnimFirst = 0;
    bool AnimLoop = false;

    // The pattern drawn now: AnimFrame truncated plus AnimFirst.
    int DrawPattern() const;

    // Draws the current pattern at the sprite's view position.
    void OnDraw() override;
    // Advances the animation by AnimRate per move-count unit.
    void OnMove(int moveCount) override;

    const char* ClassName() const override { return "TImageSprite"; }
    void DescribeFields(FieldSink& sink) const override;
};

// A grid of picture patterns laid edge to edge; with Tile set the grid repeats without end.
class TBackgroundSprite : public TSprite {
public:
    explicit TBackgroundSprite(TSpriteEngine& engine);

    const TPictureCollectionItem* Image = nullptr;
    bool Tile = false;

    void SetMapSize(int width, int height);
    int MapWidth() const { return mapWidth_; }
    int MapHeight() const { return mapHeight_; }
    int Cell(int x, int y) const;  // -1 outside an untiled grid
    void SetCell(int x, int y, int pattern);

    void OnDraw() override;
    // Whether the next draw covers every pixel of the engine's surface with opaque
    // cells, so that whatever was there before it does not show.
    bool CoversSurface() const;

    const char* ClassName() const override { return "TBackgroundSprite"; }
    void DescribeFields(FieldSink& sink) const override;

private:
    int mapWidth_ = 0;
    int mapHeight_ = 0;
    std::vector<int> cells_;  // column-major, like the map file
};

class TSpriteEngine {
public:
    explicit TSpriteEngine(TDirectDrawSurface* surface = nullptr);
    virtual ~TSpriteEngine();
    TSpriteEngine(const TSpriteEngine&) = delete;
    TSpriteEngine& operator=(const TSpriteEngine&) = delete;

    // The engine's position: the scroll offset added to every sprite's position.
    double PosX = 0;
    double PosY = 0;

    TDirectDrawSurface* Surface() const { return surface_; }
    void SetSurface(TDirectDrawSurface* surface) { surface_ = surface; }

    int Count() const { return static_cast<int>(sprites_.size()); }
    TSprite& Item(int index) const { return *sprites_.at(index); }

    // Moves the sprites that are in the list now; sprites made meanwhile wait for the next move.
    void Move(int moveCount);
    // Frees the sprites killed since the last sweep.
    void Dead();
    // Draws every visible sprite, lowest DrawZ first; equal depths in creation order.
    void Draw();
    // Frees every sprite.
    void Clear();

private:
    friend class TSprite;
    void Add(TSprite* sprite);
    void Remove(TSprite* sprite);
    static bool MadeBefore(const TSprite* a, const TSprite* b);
    void InsertDrawOrder(TSprite* sprite);
    void EraseDrawOrder(TSprite* sprite);

    SpriteBounds* TakeBounds();
    void GiveBackBounds(SpriteBounds* bounds);

    TDirectDrawSurface* surface_;
    std::vector<TSprite*> sprites_;         // creation order
    std::vector<SpriteBounds*> bounds_;     // sprites_[i]'s fields are bounds_[i]
    std::deque<SpriteBounds> boundsStore_;  // never moves what it holds
    std::vector<SpriteBounds*> spareBounds_;
    std::map<int, std::vector<TSprite*>> drawOrder_;  // by DrawZ, each depth in creation order
    std::vector<TSprite*> killed_;
    std::vector<TSprite*> spareKilled_;  // the sweep's list of the last tick, kept for its room
    std::uint64_t nextSerial_ = 0;
};

}  // namespace kv
