// Every kind's creation with its first block refused: a resource is one of the engine's own blocks, which
// comes once the reserve went (no warning); refused again, the run ends there with its one line.

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/LogCapture.h"
#include "support/RefusalsInTurn.h"

#include <gtest/gtest.h>

using namespace EngineCore;

namespace {

// Takes each listed type through creation twice, on a running kernel whose own factory makes the
// resources.
TEST(ResourceCreation, AResourceWhoseBlockIsRefusedComesOnceTheReserveWentOrTheRunEnds) {
    ASSERT_TRUE(Kernel::GetInstance()->Init(1));
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    ASSERT_NE(factory, nullptr);
    // These texts are expected zero times in the log, so they have to stay exactly as spelled: an
    // altered one would be absent anyway and prove nothing.
    const struct {
        uint32_t type;
        const char* warning;
    } cases[] = {
        {Resource::kMaterial, "Not enougth memory to allocate material"},
        {Resource::kFont, "Not enougth memory to allocate font"},
        {Resource::kHUDCursor, "Not enougth memory to allocate HUDCursor"},
        {Resource::kMovie, "Not enougth memory to allocate movie"},
        {Resource::kHUDTemplate, "Not enougth memory to allocate hud template"},
        {Resource::kRenderMap, "Not enougth memory to allocate render map."},
        {Resource::kHeightMap, "Not enougth memory to allocate height map."},
        {Resource::kPixelMap, "Not enougth memory to allocate pixel map."},
    };
    for (const auto& c : cases) {
        // False expects a resource in spite of the refusal; true expects the run to end inside the
        // creation.
        for (const bool later : {false, true}) {
            TestSupport::LogCapture log;
            // Null from the start, because the lambda does not reach its assignment when the run
            // ends. The check before Release relies on that.
            Resource* resource = nullptr;
            TestSupport::WithHeapRefusal(1, later, [&] { resource = factory->CreateResource(c.type); });
            EXPECT_EQ(TestSupport::RunEnded(), later) << c.warning;
            if (later) {
                EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
            } else {
                EXPECT_NE(resource, nullptr) << c.warning;
                EXPECT_EQ(log.Count('W', c.warning), 0u) << c.warning;
                EXPECT_EQ(log.Count('E', "Cannot allocate memory for a resource"), 0u) << c.warning;
            }
            // Given back before the next pass, and before the kernel shuts down.
            if (resource) resource->Release();
        }
    }
    Kernel::GetInstance()->Shutdown();
}

}  // namespace
