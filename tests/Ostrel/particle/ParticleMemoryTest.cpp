// A particle tree made while memory runs out: each allocation its create
// asks for is refused in turn, from the first to the last, and every time
// create answers -1, says so once, and gives back what it had made before
// it answers. The program's own operator new refuses
// (support/RefusedAllocations.h), so this runs under the sanitizers.
#include <gtest/gtest.h>

#include "ParticleFixture.h"
#include "particle/ParticleObject.h"
#include "support/RefusedAllocations.h"

namespace {

using namespace Ostrel;
using OstrelTest::simpleDefinition;

class ParticleMemory : public OstrelTest::ParticleFixture {};

TEST_F(ParticleMemory, ATreeThatRunsOutOfMemoryIsGivenBackWhole)
{
    // Three particles each making a child of four, and a child of two for
    // the system: eleven systems, twenty-one particles.
    SParticleDefinition root = simpleDefinition("fx", 3);
    root.parameter.occur.same_time_make_particle = {1, "kid", 1, {0, 0, 0}, 0};
    root.parameter.occur.lost_time_make_particle = {1, "end", 0, {0, 0, 0}, 0};
    put(simpleDefinition("kid", 4));
    put(simpleDefinition("end", 2));
    put(root);
    const SParticleDefinition& definition = CParticle::findParameter("fx");
    CParticle::findParameter("kid");
    CParticle::findParameter("end");

    size_t nth = 1;
    for (;; ++nth) {
        SCOPED_TRACE(nth);
        auto* system = new CParticle("fx", definition);
        testing::internal::CaptureStderr();
        int made = 0;
        size_t refused = 0;
        {
            ZeltaTest::RefusedAllocations refusal({1, 0, nth});
            made = system->create();
            refused = refusal.Refused();
        }
        const std::string said = testing::internal::GetCapturedStderr();
        if (refused == 0) {
            EXPECT_EQ(made, 0);
            EXPECT_EQ(system->children.size(), 4u);
            system->release();
            break;
        }
        EXPECT_EQ(made, -1);
        EXPECT_EQ(said,
                  "quillmere_Trial: the particle definition \"media/particle/fx.particle\" cannot be used: memory "
                  "ran out while its particles and the systems it makes were made\n");
        // Given back before create answers, not when the object goes.
        EXPECT_TRUE(system->particles.empty());
        EXPECT_TRUE(system->children.empty());
        EXPECT_EQ(system->emitter, nullptr);
        for (const auto& batch : graphics.batchList) EXPECT_EQ(batch->refs, 0);
        system->release();
        if (testing::Test::HasFailure()) break;
    }
    // Each of the eleven systems asks for its batch at least.
    EXPECT_GT(nth, 11u);
}

}  // namespace
