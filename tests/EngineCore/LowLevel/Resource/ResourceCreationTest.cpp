// Every kind's creation under an allocator that refuses everything: no throw, no object, the kind's own
// warning, then the factory's error.

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace EngineCore;

namespace {

TEST(ResourceCreation, AFailedAllocationLogsTheKindsOwnWarningAndGivesNull) {
    ASSERT_TRUE(Kernel::GetInstance()->Init(1));
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    ASSERT_NE(factory, nullptr);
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
        TestSupport::LogCapture log;
        Memory::SetAllocHook([](uint32_t) { return false; });
        Resource* resource = factory->CreateResource(c.type);
        Memory::SetAllocHook(nullptr);
        EXPECT_EQ(resource, nullptr) << c.warning;
        EXPECT_EQ(log.Count('W', c.warning), 1u) << c.warning;
        EXPECT_EQ(log.Count('E', "Cannot allocate memory for a resource"), 1u) << c.warning;
        if (resource) resource->Release();
    }
    Kernel::GetInstance()->Shutdown();
}

}  // namespace
