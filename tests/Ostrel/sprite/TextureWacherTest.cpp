#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sprite/TextureWacher.h"

namespace {

using Ostrel::CTextureWacher;

// A callback that records its notices and its destruction, and may run an
// action from inside the notice.
class RecordingCallback : public CTextureWacher::ICallback {
public:
    RecordingCallback(std::vector<std::string>* log, std::string tag, bool* destroyed = nullptr)
        : m_log(log), m_tag(std::move(tag)), m_destroyed(destroyed)
    {
    }
    ~RecordingCallback() override
    {
        if (m_destroyed) *m_destroyed = true;
    }
    void onTextureDeleted() override
    {
        m_log->push_back(m_tag);
        if (onNotice) onNotice();
    }
    std::function<void()> onNotice;

private:
    std::vector<std::string>* m_log;
    std::string m_tag;
    bool* m_destroyed;
};

TEST(TextureWacher, CallbacksNeedAWatchedNameAndTakeAReferenceEach)
{
    CTextureWacher watcher;
    std::vector<std::string> log;
    RecordingCallback cb(&log, "a");
    cb.addRef();  // a stack object must never reach zero

    EXPECT_FALSE(watcher.addCallback("suf://never", &cb));
    EXPECT_FALSE(watcher.addCallback("", &cb));
    watcher.addTexture("suf://x");
    EXPECT_FALSE(watcher.addCallback("suf://x", nullptr));
    EXPECT_EQ(cb.getRefCount(), 2);

    // Twice under one name: two slots, two references.
    EXPECT_TRUE(watcher.addCallback("suf://x", &cb));
    EXPECT_TRUE(watcher.addCallback("suf://x", &cb));
    EXPECT_EQ(cb.getRefCount(), 4);
    EXPECT_EQ(watcher.slotCount("suf://x"), 2u);

    // Names are case-sensitive.
    EXPECT_FALSE(watcher.addCallback("SUF://X", &cb));

    watcher.removeCallback(&cb);
    EXPECT_EQ(cb.getRefCount(), 2);
    watcher.removeCallback(nullptr);

    // Emptied slots are reused before the list grows.
    EXPECT_TRUE(watcher.addCallback("suf://x", &cb));
    EXPECT_EQ(watcher.slotCount("suf://x"), 2u);
    watcher.removeCallback(&cb);

    // After deletion the name is unwatched until added again, with a fresh list.
    watcher.deleteTexture("suf://x");
    EXPECT_FALSE(watcher.addCallback("suf://x", &cb));
    watcher.addTexture("suf://x");
    EXPECT_EQ(watcher.slotCount("suf://x"), 0u);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(cb.getRefCount(), 2);
}

TEST(TextureWacher, DeleteNotifiesEveryCallbackOnceInSlotOrderAndReleasesIt)
{
    CTextureWacher watcher;
    std::vector<std::string> log;
    RecordingCallback a(&log, "a"), b(&log, "b"), other(&log, "other");
    a.addRef();
    b.addRef();
    other.addRef();
    watcher.addTexture("suf://x");
    watcher.addTexture("suf://y");
    ASSERT_TRUE(watcher.addCallback("suf://x", &a));
    ASSERT_TRUE(watcher.addCallback("suf://x", &b));
    ASSERT_TRUE(watcher.addCallback("suf://y", &other));
    // Adding a watched name again keeps its callbacks.
    watcher.addTexture("suf://x");
    EXPECT_EQ(watcher.slotCount("suf://x"), 2u);

    watcher.deleteTexture("suf://unwatched");
    watcher.deleteTexture("suf://x");
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(a.getRefCount(), 2);
    EXPECT_EQ(b.getRefCount(), 2);
    EXPECT_FALSE(watcher.isWatched("suf://x"));
    EXPECT_EQ(other.getRefCount(), 3);
    watcher.deleteTexture("suf://x");
    EXPECT_EQ(log.size(), 2u);
    watcher.removeCallback(&other);
}

TEST(TextureWacher, CallbacksMayChangeTheWatcherWhileBeingNotified)
{
    CTextureWacher watcher;
    std::vector<std::string> log;
    bool selfGone = false, laterGone = false, newcomerGone = false;
    auto* self = new RecordingCallback(&log, "self", &selfGone);
    auto* later = new RecordingCallback(&log, "later", &laterGone);
    auto* newcomer = new RecordingCallback(&log, "newcomer", &newcomerGone);
    watcher.addTexture("suf://x");
    watcher.addTexture("suf://y");
    ASSERT_TRUE(watcher.addCallback("suf://x", self));
    ASSERT_TRUE(watcher.addCallback("suf://x", later));
    bool addedToDeletedName = true;
    // The first callback unregisters itself, unregisters the next one,
    // tries to join the name being deleted, watches and deletes other names.
    self->onNotice = [&] {
        watcher.removeCallback(self);
        watcher.removeCallback(later);
        addedToDeletedName = watcher.addCallback("suf://x", newcomer);
        for (int i = 0; i < 64; ++i) watcher.addTexture("suf://grow" + std::to_string(i));
        watcher.deleteTexture("suf://y");
        watcher.deleteTexture("suf://x");
    };
    // The second holder gives up its own reference: the watcher's is the last.
    later->release();

    watcher.deleteTexture("suf://x");
    EXPECT_EQ(log, std::vector<std::string>{"self"});
    // Released once by its own removal, not again by the walk.
    EXPECT_EQ(self->getRefCount(), 1);
    EXPECT_TRUE(laterGone);
    EXPECT_FALSE(addedToDeletedName);
    EXPECT_EQ(newcomer->getRefCount(), 1);
    EXPECT_FALSE(watcher.isWatched("suf://x"));
    EXPECT_FALSE(watcher.isWatched("suf://y"));
    EXPECT_TRUE(watcher.isWatched("suf://grow63"));
    newcomer->release();
    EXPECT_TRUE(newcomerGone);
    self->release();
    EXPECT_TRUE(selfGone);
}

TEST(TextureWacher, DestroyingTheWatcherReleasesWithoutNotifying)
{
    std::vector<std::string> log;
    bool gone = false;
    auto* cb = new RecordingCallback(&log, "a", &gone);
    {
        CTextureWacher watcher;
        watcher.addTexture("suf://x");
        watcher.addTexture("suf://y");
        ASSERT_TRUE(watcher.addCallback("suf://x", cb));
        ASSERT_TRUE(watcher.addCallback("suf://y", cb));
        EXPECT_EQ(cb->getRefCount(), 3);
        cb->release();
    }
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(gone);
}

}  // namespace
