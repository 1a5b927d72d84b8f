// The exact-class test the collision handlers use, against the language's own answer.
#include "world/sprite_kit.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_world.h"
#include "world/effects.h"
#include "world/item.h"
#include "world/milunit.h"
#include "world/projectiles.h"

namespace kv {
namespace local_kinds {
namespace {

// A class of this file alone whose name ends as a game class's does.
class TTama final : public TImageSprite {
public:
    using TImageSprite::TImageSprite;
};

}  // namespace
}  // namespace local_kinds

namespace {

TEST(SameTypeName, IsTrueOnlyForTheSameLettersToTheEnd) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"", "", true},
        {"N2kv5TTamaE", "N2kv5TTamaE", true},
        {"N2kv5TTamaE", "N2kv5TTamaEx", false},
        {"N2kv5TTamaEx", "N2kv5TTamaE", false},
        {"", "a", false},
        {"a", "", false},
        {"N2kv6TSmokeE", "N2kv5TTamaE", false},
        {"abc", "abd", false},
    };
    for (const auto& c : cases) {
        const std::string a = c.a, b = c.b;  // separate copies: never one pointer
        EXPECT_EQ(SameTypeName(a.c_str(), b.c_str()), c.same) << c.a << " / " << c.b;
    }
}

template <class T>
void ExpectAsExactlyAgreesWithDynamicCast(const std::vector<TSprite*>& sprites) {
    for (TSprite* sprite : sprites) {
        // T is final, so a dynamic_cast finds a T exactly when the sprite is one.
        EXPECT_EQ(AsExactly<T>(*sprite), dynamic_cast<T*>(sprite))
            << typeid(*sprite).name() << " as " << typeid(T).name();
    }
}

TEST(AsExactly, FindsTheClassExactlyWhenTheSpriteIsOfItAndNeverOtherwise) {
    test::FakeWorld world;
    TWorldEngine& engine = world.engine;
    const std::vector<TSprite*> sprites = {
        new TTama(engine),        new THouRocket(engine),
        new TExplosion(engine),   new TMilunit(engine),
        new TItem(engine),        new TSmoke(engine),
        new TBomb(engine),        new TJIB(engine),
        new TImageSprite(engine), new local_kinds::TTama(engine),
        new TSprite(engine),
    };
    ExpectAsExactlyAgreesWithDynamicCast<TTama>(sprites);
    ExpectAsExactlyAgreesWithDynamicCast<THouRocket>(sprites);
    ExpectAsExactlyAgreesWithDynamicCast<TExplosion>(sprites);
    ExpectAsExactlyAgreesWithDynamicCast<TMilunit>(sprites);
    ExpectAsExactlyAgreesWithDynamicCast<local_kinds::TTama>(sprites);
    // Each class is found once among them.
    int found = 0;
    for (TSprite* sprite : sprites) found += AsExactly<TTama>(*sprite) != nullptr;
    EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace kv
