// Where a sprite lands is a function of the scene as it stands: moves, links,
// unlinks and parent resizes in any order, each frame compared with a fresh
// scene built at that state (drawn quad, screen corners, hits).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "SpriteFixture.h"
#include "sprite/Sprite.h"

namespace {

using Ostrel::CFrame;
using Ostrel::CSprite;

// A sprite whose rectangle changes in place, as a surface that follows
// what it shows does: its children's frame of reference changes with it.
class ResizableSprite : public CSprite {
public:
    ResizableSprite(const int rect[4]) : CSprite(Zelta::Vector2D(0.0f, 0.0f), rect) {}
    void resize(int w, int h)
    {
        m_sourceRect[2] = w;
        m_sourceRect[3] = h;
        markGeometryDirty();
    }
};

constexpr int kSprites = 4;
// Positions and sizes from small sets, the origin among them: a parent at
// the origin gives its child the same world linked or not, and a parent's
// resize never changes its child's world, so only the frame of reference
// tells the placements apart.
constexpr float kPlaces[] = {0.0f, 40.0f, 100.0f};
constexpr int kSizes[] = {10, 50, 120};

struct SpriteState {
    float x = 0.0f, y = 0.0f;
    int w = 50, h = 50;
    int parent = -1;  // index of the parent sprite; -1 the task
};
using SceneState = std::array<SpriteState, kSprites>;

class SpritePlacement : public OstrelTest::SpriteFixture {
protected:
    void SetUp() override
    {
        SpriteFixture::SetUp();
        task = pushNew(new OstrelTest::PlainTask("MAIN"));
    }

    // The sprites of a state, each parent made and linked before its
    // children.
    std::vector<ResizableSprite*> build(const SceneState& state)
    {
        std::vector<ResizableSprite*> sprites(kSprites, nullptr);
        for (int i = 0; i < kSprites; ++i) {
            const int rect[4] = {0, 0, state[i].w, state[i].h};
            sprites[i] = new ResizableSprite(rect);
            EXPECT_EQ(sprites[i]->createColor(1.0f, 1.0f, 1.0f, 1.0f), 0);
            sprites[i]->setClickable(1, 0);
            sprites[i]->move(state[i].x, state[i].y, 0, 0);
        }
        std::vector<bool> linked(kSprites, false);
        for (int done = 0; done < kSprites;)
            for (int i = 0; i < kSprites; ++i) {
                const int p = state[i].parent;
                if (linked[i] || (p >= 0 && !linked[p])) continue;
                EXPECT_EQ(sprites[i]->setParent(p < 0 ? static_cast<CFrame*>(task) : sprites[p]), 0);
                linked[i] = true;
                ++done;
            }
        return sprites;
    }
    // The task's frame: the walk, then each sprite's drawing.
    void frame(const std::vector<ResizableSprite*>& sprites)
    {
        task->updateTransform();
        for (CSprite* sprite : sprites) sprite->prepareDraw();
    }
    static void letGo(std::vector<ResizableSprite*>& sprites)
    {
        for (CSprite* sprite : sprites) sprite->setParent(nullptr);
        for (CSprite* sprite : sprites) sprite->release();
        sprites.clear();
    }

    // The placement of sprite i against the same sprite of a fresh scene:
    // the clip corners handed to the engine, the pixel corners, and which
    // points of a grid over the screen hit it (isOver's test).
    static void expectSamePlace(CSprite& lived, CSprite& fresh, const std::string& where)
    {
        SCOPED_TRACE(where);
        const auto& drawn = lived.getAfterImage().frames;
        const auto& wanted = fresh.getAfterImage().frames;
        ASSERT_FALSE(drawn.empty());
        ASSERT_FALSE(wanted.empty());
        ASSERT_EQ(drawn.back().size(), wanted.back().size());
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(drawn.back()[0].transform.m[c][k], wanted.back()[0].transform.m[c][k], 1e-4f)
                    << "drawn corner " << c;
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(lived.getScreenCorners()[c].x, fresh.getScreenCorners()[c].x, 1e-2f) << "corner " << c;
            EXPECT_NEAR(lived.getScreenCorners()[c].y, fresh.getScreenCorners()[c].y, 1e-2f) << "corner " << c;
        }
        int differ = 0;
        for (int y = -10; y < 380; y += 20)
            for (int x = -10; x < 660; x += 20) {
                Zelta::Vector2D uv;
                const Zelta::Vector2D point(static_cast<float>(x), static_cast<float>(y));
                differ += lived.hitTest(point, uv) != fresh.hitTest(point, uv);
            }
        EXPECT_EQ(differ, 0) << "grid points hit differently";
        EXPECT_EQ(lived.isOver(), fresh.isOver());
    }

    OstrelTest::PlainTask* task = nullptr;
};

// The case first reported: a child linked below a small parent at the
// origin, the parent moved away and back, the child unlinked.
TEST_F(SpritePlacement, ALinkedChildLandsWhereItsPositionsPutItWhateverCameBefore)
{
    SceneState state;
    state[0] = {0.0f, 0.0f, 10, 10, -1};
    state[1] = {80.0f, 80.0f, 50, 50, -1};
    std::vector<ResizableSprite*> lived = build(state);
    frame(lived);
    const auto check = [&](const char* where) {
        std::vector<ResizableSprite*> fresh = build(state);
        frame(fresh);
        for (int i = 0; i < kSprites; ++i) expectSamePlace(*lived[i], *fresh[i], where + std::to_string(i));
        letGo(fresh);
    };
    check("apart ");
    lived[1]->setParent(lived[0]);
    state[1].parent = 0;
    frame(lived);
    check("linked ");
    lived[0]->move(100.0f, 20.0f, 0, 0);
    state[0].x = 100.0f, state[0].y = 20.0f;
    frame(lived);
    check("parent moved ");
    lived[0]->move(0.0f, 0.0f, 0, 0);
    state[0].x = state[0].y = 0.0f;
    frame(lived);
    check("parent back ");
    lived[1]->setParent(task);
    state[1].parent = -1;
    frame(lived);
    check("unlinked ");
    lived[1]->setParent(lived[0]);
    lived[0]->resize(120, 50);
    state[1].parent = 0;
    state[0].w = 120, state[0].h = 50;
    frame(lived);
    check("parent resized ");
    letGo(lived);
}

// Random histories of moves, links (loops refused as the frame tree refuses
// them), unlinks and resizes; after each step's frame every sprite stands
// where a scene built fresh at that state puts it. ZELTA_PLACEMENT_RUNS and
// ZELTA_PLACEMENT_SEED run more by hand.
TEST_F(SpritePlacement, RandomHistoriesPlaceEverySpriteAsAFreshSceneDoes)
{
    int runs = 12;
    uint32_t seed = 20261217;
    if (const char* count = std::getenv("ZELTA_PLACEMENT_RUNS")) runs = std::atoi(count);
    if (const char* asked = std::getenv("ZELTA_PLACEMENT_SEED")) seed = static_cast<uint32_t>(std::atoll(asked));
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    for (int run = 0; run < runs; ++run) {
        SceneState state;
        std::vector<ResizableSprite*> lived = build(state);
        frame(lived);
        std::string history;
        for (int step = 0; step < 20; ++step) {
            // One to three changes a frame.
            for (int n = 1 + pick(3); n > 0; --n) {
                const int i = pick(kSprites);
                switch (pick(3)) {
                case 0:
                    state[i].x = kPlaces[pick(3)];
                    state[i].y = kPlaces[pick(3)];
                    lived[i]->move(state[i].x, state[i].y, 0, 0);
                    history += " move" + std::to_string(i);
                    break;
                case 1: {
                    const int p = pick(kSprites + 1) - 1;
                    CFrame* parent = p < 0 ? static_cast<CFrame*>(task) : lived[p];
                    if (lived[i]->setParent(parent) == 0) state[i].parent = p;
                    history += " link" + std::to_string(i) + ":" + std::to_string(p);
                    break;
                }
                default:
                    state[i].w = kSizes[pick(3)];
                    state[i].h = kSizes[pick(3)];
                    lived[i]->resize(state[i].w, state[i].h);
                    history += " size" + std::to_string(i);
                }
            }
            frame(lived);
            std::vector<ResizableSprite*> fresh = build(state);
            frame(fresh);
            for (int i = 0; i < kSprites; ++i)
                expectSamePlace(*lived[i], *fresh[i],
                                "run " + std::to_string(run) + " sprite " + std::to_string(i) + ":" + history);
            letGo(fresh);
            if (HasFailure()) break;
        }
        letGo(lived);
        if (HasFailure()) break;
    }
}

}  // namespace
