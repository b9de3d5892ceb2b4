#include "EngineCore/HighLevel/AI/AIVariable.h"

#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace EngineCore;

namespace {

using Bytes = std::vector<uint8_t>;

// The record of v, as Save writes it.
Bytes Save(const AIVariable& v) {
    FileTesting::TempFolder folder;
    const std::string path = folder.Path() + "v.bin";
    {
        File file;
        file.OpenForWrite(path.c_str(), true);
        v.Save(file);
        file.Close();
    }
    return FileTesting::ReadBytes(path);
}

// Loads bytes into v; answers whether the whole record was consumed.
bool Load(AIVariable& v, const Bytes& bytes) {
    FileTesting::TempFolder folder;
    const std::string path = folder.Path() + "v.bin";
    FileTesting::WriteBytes(path, bytes);
    File file;
    if (!file.OpenForRead(path.c_str(), true, "", false)) {
        // An empty file may not open; load from nothing then.
        return v.Load(file);
    }
    v.Load(file);
    return file.GetCursor() == bytes.size();
}

// A table of three elements whose second is a table of one number.
void MakeNested(AIVariable& v) {
    v.SetType(AIVariable::kTypeTable);
    AIVariableArray& table = *v.GetTableValue();
    table.AddEmpty(3, true);
    table[0].SetNumberValue(1.5f);
    table[1].SetType(AIVariable::kTypeTable);
    table[1].GetTableValue()->AddEmpty(1, true);
    (*table[1].GetTableValue())[0].SetNumberValue(2.0f);
    table[2].SetStringValue(ConstString("ab"));
}

const Bytes kNestedRecord = {
    0x04, 0x03, 0x00, 0x00, 0x00,                                      // table, 3 elements
    0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xC0, 0x3F,              // chunk: number 1.5
    0x0E, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00,              // chunk: table of 1
    0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40,              //   chunk: number 2
    0x07, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00, 0x61, 0x62,  // chunk: string "ab"
};

}  // namespace

TEST(AIVariable, NestedTableRecordHasTheStoredLayoutAndReadsBackToTheSameBytes) {
    AIVariable v;
    MakeNested(v);
    EXPECT_EQ(Save(v), kNestedRecord);

    AIVariable back;
    EXPECT_TRUE(Load(back, kNestedRecord));
    ASSERT_EQ(back.GetType(), AIVariable::kTypeTable);
    ASSERT_EQ(back.GetTableValue()->GetCount(), 3u);
    EXPECT_FLOAT_EQ((*(*back.GetTableValue())[1].GetTableValue())[0].GetNumberValue(), 2.0f);
    EXPECT_EQ(Save(back), kNestedRecord);
}

TEST(AIVariable, RecordsOfEachKind) {
    struct Case {
        const char* name;
        void (*make)(AIVariable&);
        Bytes record;
    };
    const Case cases[] = {
        {"nil", [](AIVariable&) {}, {0x00}},
        {"number", [](AIVariable& v) { v.SetNumberValue(-2.0f); }, {0x01, 0x00, 0x00, 0x00, 0xC0}},
        {"empty string", [](AIVariable& v) { v.SetType(AIVariable::kTypeString); }, {0x02, 0, 0, 0, 0}},
        {"true", [](AIVariable& v) { v.SetBooleanValue(true); }, {0x03, 0x01}},
        {"object", [](AIVariable& v) { v.SetObjectIDs(7, 9); }, {0x05}},
        {"hashtable", [](AIVariable& v) {
             v.SetType(AIVariable::kTypeHashTable);
             AIVariable n;
             n.SetNumberValue(1);
             v.GetHashTableValue()->Add(ConstString("k"), n);
         }, {0x06}},
        {"empty table", [](AIVariable& v) { v.SetType(AIVariable::kTypeTable); }, {0x04, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        AIVariable v;
        c.make(v);
        EXPECT_EQ(Save(v), c.record) << c.name;
    }
}

TEST(AIVariable, LoadingKeepsTheRulesOfTheRecord) {
    {
        AIVariable v;  // any non-zero boolean byte is true
        Load(v, {0x03, 0x07});
        EXPECT_EQ(v.GetType(), AIVariable::kTypeBoolean);
        EXPECT_TRUE(v.GetBooleanValue());
    }
    {
        AIVariable v;  // an object loads naming nothing, a hashtable loads empty
        Load(v, {0x05});
        EXPECT_EQ(v.GetType(), AIVariable::kTypeObject);
        EXPECT_EQ(v.GetObjectID(), 0u);
        Load(v, {0x06});
        ASSERT_EQ(v.GetType(), AIVariable::kTypeHashTable);
        EXPECT_EQ(v.GetHashTableValue()->GetCount(), 0u);
    }
    {
        AIVariable v;  // a table read into a table appends
        MakeNested(v);
        Load(v, kNestedRecord);
        EXPECT_EQ(v.GetTableValue()->GetCount(), 6u);
    }
    {
        AIVariable v;  // an XML record with no text gives the fresh document with its "xml" element
        Load(v, {0x07, 0, 0, 0, 0});
        ASSERT_EQ(v.GetType(), AIVariable::kTypeXML);
        ASSERT_NE(v.GetXMLValue()->GetRootElement(), nullptr);
        EXPECT_STREQ(v.GetXMLValue()->GetRootElement()->GetName().GetBuffer(), "xml");
    }
}

TEST(AIVariable, XMLDocumentsRoundTripAndCopyDeeply) {
    AIVariable v;
    v.SetType(AIVariable::kTypeXML);
    ASSERT_TRUE(v.GetXMLValue()->CreateFromString("<root a=\"1\"><child/></root>"));
    AIVariable copy;
    copy = v;
    v.SetType(AIVariable::kTypeNil);
    ASSERT_EQ(copy.GetType(), AIVariable::kTypeXML);
    String text;
    ASSERT_TRUE(copy.GetXMLValue()->ToString(text));
    AIVariable back;
    Load(back, Save(copy));
    String again;
    ASSERT_TRUE(back.GetXMLValue()->ToString(again));
    EXPECT_STREQ(again.GetBuffer(), text.GetBuffer());
    EXPECT_NE(std::strstr(text.GetBuffer(), "child"), nullptr);
}

TEST(AIVariable, DeepCopySurvivesTheSourceAndReleasesEverything) {
    const uint32_t before = Memory::GetAllocatedBytes();
    {
        AIVariable copy;
        {
            AIVariable source;
            MakeNested(source);
            AIVariable inner;
            inner.SetType(AIVariable::kTypeHashTable);
            AIVariable text;
            text.SetStringValue(ConstString("deep"));
            inner.GetHashTableValue()->Add(ConstString("name"), text);
            source.GetTableValue()->Add(inner);
            copy = source;
            // Changing the source after the copy leaves the copy alone.
            (*(*source.GetTableValue())[1].GetTableValue())[0].SetNumberValue(99.0f);
        }
        ASSERT_EQ(copy.GetTableValue()->GetCount(), 4u);
        EXPECT_FLOAT_EQ((*(*copy.GetTableValue())[1].GetTableValue())[0].GetNumberValue(), 2.0f);
        const AIVariable* deep = (*copy.GetTableValue())[3].GetHashTableValue()->Get(ConstString("name"));
        ASSERT_NE(deep, nullptr);
        EXPECT_STREQ(deep->GetStringValue().GetBuffer(), "deep");
    }
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(AIVariable, AssignmentFromItselfOrFromInsideKeepsTheValue) {
    AIVariable v;
    MakeNested(v);
    AIVariable& self = v;
    v = self;
    EXPECT_EQ(Save(v), kNestedRecord);

    // The inner table becomes the whole value: it is copied before the outer table goes.
    v = (*v.GetTableValue())[1];
    ASSERT_EQ(v.GetType(), AIVariable::kTypeTable);
    ASSERT_EQ(v.GetTableValue()->GetCount(), 1u);
    EXPECT_FLOAT_EQ((*v.GetTableValue())[0].GetNumberValue(), 2.0f);

    AIVariable s;
    s.SetStringValue(ConstString("text"));
    s.SetStringValue(s.GetStringValue());
    EXPECT_STREQ(s.GetStringValue().GetBuffer(), "text");

    AIVariable t;
    MakeNested(t);
    t.SetTableValue(t.GetTableValue());
    EXPECT_EQ(Save(t), kNestedRecord);
}

TEST(AIVariable, SetTypeKeepsTheSameKindAndReleasesAnother) {
    AIVariable v;
    MakeNested(v);
    v.SetType(AIVariable::kTypeTable);
    EXPECT_EQ(v.GetTableValue()->GetCount(), 3u);
    v.SetNumberValue(2.5f);
    EXPECT_EQ(v.GetType(), AIVariable::kTypeNumber);
    EXPECT_FLOAT_EQ(v.GetNumberValue(), 2.5f);

    // Flags and custom flags travel with a copy but never into the record.
    v.SetCustomFlags(BitField16(3));
    AIVariable copy(v);
    EXPECT_EQ(copy.GetCustomFlags().GetBits(), 3);
    EXPECT_EQ(Save(copy), (Bytes{0x01, 0x00, 0x00, 0x20, 0x40}));
}

TEST(AIVariable, ObjectValuesNameNothingWithoutACurrentGame) {
    AIVariable v;
    v.SetObjectIDs(0, 0x80000008u);
    EXPECT_EQ(v.GetObjectValue(), nullptr);
    AIVariable copy;
    copy = v;
    EXPECT_EQ(copy.GetType(), AIVariable::kTypeObject);
    EXPECT_EQ(copy.GetObjectID(), 0u);
    EXPECT_EQ(copy.GetObjectSceneID(), 0u);
}

TEST(AIVariable, HostileRecordsLoadWithoutReadingOutsideTheData) {
    TestSupport::LogCapture log;
    const Bytes cases[] = {
        {0x04, 0xFF, 0xFF, 0xFF, 0xFF},                            // four billion elements, no data
        {0x04, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x04},  // chunk larger than the data
        {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x61},                      // string longer than the data
        {0x07, 0x10, 0x00, 0x00, 0x00, '<', 'a'},                  // truncated XML text
        {0x01, 0x00},                                              // truncated number
        {0xEE},                                                    // unknown kind
    };
    for (const Bytes& bytes : cases) {
        AIVariable v;
        Load(v, bytes);
    }
    AIVariable unknown;
    Load(unknown, {0xEE});
    EXPECT_EQ(unknown.GetType(), 0xEE);
    EXPECT_EQ(Save(unknown), Bytes{0xEE});

    // Tables nested deeper than the limit stop there.
    Bytes deep;
    for (int i = 0; i < 200; ++i) {
        const uint8_t level[] = {0x04, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
        deep.insert(deep.end(), std::begin(level), std::end(level));
    }
    AIVariable nested;
    Load(nested, deep);
    uint32_t depth = 0;
    for (const AIVariable* at = &nested; at->GetType() == AIVariable::kTypeTable && at->GetTableValue()->GetCount();
         at = &(*at->GetTableValue())[0])
        ++depth;
    EXPECT_LE(depth, AIVariable::kMaxLoadDepth);

    // A table's elements stay within its own chunk: the inner table's count of 1,000 finds no element
    // there, and the outer table's second element is still its own.
    const Bytes chunked = {0x04, 0x02, 0x00, 0x00, 0x00,                          // a table of two
                           0x05, 0x00, 0x00, 0x00, 0x04, 0xE8, 0x03, 0x00, 0x00,  // a table of 1,000
                           0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x3F};  // the number 1
    AIVariable outer;
    Load(outer, chunked);
    ASSERT_EQ(outer.GetType(), AIVariable::kTypeTable);
    ASSERT_EQ(outer.GetTableValue()->GetCount(), 2u);
    EXPECT_EQ((*outer.GetTableValue())[0].GetTableValue()->GetCount(), 0u);
    EXPECT_EQ((*outer.GetTableValue())[1].GetType(), AIVariable::kTypeNumber);
    EXPECT_FLOAT_EQ((*outer.GetTableValue())[1].GetNumberValue(), 1.0f);

    std::mt19937 random(8);
    for (int round = 0; round < 300; ++round) {
        Bytes bytes(1 + random() % 64);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        bytes[0] = static_cast<uint8_t>(random() % 9);
        AIVariable v;
        Load(v, bytes);
    }
}
