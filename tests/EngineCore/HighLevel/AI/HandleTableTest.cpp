#include "EngineCore/HighLevel/AI/HandleTable.h"

#include <gtest/gtest.h>

#include <vector>

using namespace EngineCore;

namespace {

// Many objects, several handles each, in an order that interleaves them: forgetting one object reaches all
// of its handles and no other, through the index's growth and after the table was emptied.
TEST(HandleTable, ForgetReachesEveryHandleOfItsObjectAndNoOther) {
    std::vector<int> objects(500);
    HandleTable table;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (uint32_t copy = 0; copy < 3; ++copy)
            for (uint32_t i = 0; i < objects.size(); ++i)
                ASSERT_EQ(table.Add(Handle::kObject, &objects[i]), copy * objects.size() + i + 1);
        for (uint32_t i = 0; i < objects.size(); i += 2) table.Forget(&objects[i]);
        table.Forget(&table);  // never entered
        for (uint32_t number = 1; number <= 3 * objects.size(); ++number) {
            const Handle* handle = table.Find(number);
            ASSERT_NE(handle, nullptr);
            const uint32_t i = (number - 1) % objects.size();
            EXPECT_EQ(handle->object, i % 2 ? &objects[i] : nullptr) << number;
            EXPECT_EQ(handle->type, static_cast<uint32_t>(Handle::kObject));
        }
        EXPECT_EQ(table.Find(0), nullptr);
        EXPECT_EQ(table.Find(3 * objects.size() + 1), nullptr);
        // A thing made later at a forgotten address starts afresh.
        const uint32_t again = table.Add(Handle::kXMLElement, &objects[0]);
        EXPECT_EQ(table.Find(again)->object, &objects[0]);
        table.Forget(&objects[0]);
        EXPECT_EQ(table.Find(again)->object, nullptr);
        table.Empty();
        EXPECT_TRUE(table.IsEmpty());
        EXPECT_EQ(table.Find(1), nullptr);
    }
}

}  // namespace
