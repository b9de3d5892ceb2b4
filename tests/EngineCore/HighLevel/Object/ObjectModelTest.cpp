// Object models: model files found by name and folder, shared by name, refused when bad, rewritten
// when old, and objects made from them.

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "ObjectTesting.h"
#include "support/LogCapture.h"
#include "support/WriteFaults.h"

using namespace EngineCore;
using namespace ObjectTesting;

namespace {

// Tests of models, which the factory finds by name, loads from a file and shares through reference
// counts. ModelFile assembles the bytes of a file and WriteModel puts them under the test folder;
// a test then asks the factory for the name and inspects the model and its default object. A name
// such as "levels/tree" leads to "levels/Models/tree.mdo", and the same name asked for twice gives
// the same model while someone holds it. Each model obtained must be released once, and several
// tests end by checking that the factory lists none.
class ObjectModelTest : public ObjectTest {
protected:
    ObjectModelFactory& Models() { return *Kernel::GetInstance()->GetObjectModelFactory(); }
    /// A model file of that version whose default object is a light of kind 2 with the given model name.
    static std::string ModelFile(const std::string& magic, uint8_t version, const std::string& innerModel = "") {
        Bytes file;
        file.str(magic).u32(0).u8(version).u8(0).u16(0).u32(0xA).u32(0xB);
        // Older layouts carry more: a version 2 or 3 file has this string and the four floats,
        // version 4 has the floats alone, and version 5 has neither.
        if (version <= 3) file.str("legacy");
        if (version <= 4) file.f32(0).f32(0).f32(0).f32(0);
        const Bytes distances = Bytes().f32(1).f32(2).f32(3).f32(4);
        Bytes object = ObjectBody(37, Object::kTypeLight, 0, 0, distances);
        // The light's block starts with its kind, 2, which the tests read back to see that the
        // default object came from the file.
        object.str("").u32(0).chunk(Bytes().u32(2).u32(0xFFFFFFFF).u32(4));
        if (innerModel.empty()) return file.chunk(object).s;
        // A group whose one child refers to the inner model.
        Bytes child = ObjectBody(37, 0, 1, 0, distances).str(innerModel).u32(0);
        Bytes group = ObjectBody(37, Object::kTypeGroup, 0, 0, distances).str("").u32(0);
        // The group's block is a child count followed by one chunk per child.
        group.chunk(Bytes().u32(1).chunk(child));
        return file.chunk(group).s;
    }
    void WriteModel(const std::string& path, const std::string& bytes) {
        FileTesting::WriteBytes(Path(path), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
};

TEST_F(ObjectModelTest, AModelIsLoadedOnceAndSharedByName) {
    WriteModel("Models/tree.mdo", ModelFile("RbX", 5));
    ObjectModel* tree = Models().GetObjectModel(ConstString("tree"));
    ASSERT_NE(tree, nullptr);
    // The default object points back to this model, yet the count is 1: the back pointer is not
    // counted. If it were, the model would keep itself alive and never leave the list.
    EXPECT_EQ(tree->GetRefCount(), 1u);
    EXPECT_EQ(tree->GetValueA(), 0xAu);
    EXPECT_EQ(tree->GetValueB(), 0xBu);
    ASSERT_NE(tree->GetDefaultObject(), nullptr);
    EXPECT_EQ(tree->GetDefaultObject()->GetTypeMask(), Object::kTypeLight);
    EXPECT_EQ(tree->GetDefaultObject()->GetModel(), tree);
    // The file goes; the model stays shared.
    std::filesystem::remove(Path("Models/tree.mdo"));
    // With the file removed, only the factory's list can answer this, which proves that the name
    // was not read from disk again.
    ObjectModel* again = Models().GetObjectModel(ConstString("tree"));
    EXPECT_EQ(again, tree);
    EXPECT_EQ(tree->GetRefCount(), 2u);

    Object* object = Factory().CreateObjectFromModel(tree, 9);
    EXPECT_EQ(object->GetModel(), tree);
    EXPECT_EQ(static_cast<ObjectLightAttributes*>(object->GetAttributes(Object::kTypeLight))->kind, 2u);
    // Two lookups took two references, released next. The object must give up whatever hold it has
    // on the model here, or the model would still be listed at the end.
    object->Release();
    again->Release();
    tree->Release();
    EXPECT_EQ(Models().GetObjectModelCount(), 0u);  // the last release leaves the list
}

TEST_F(ObjectModelTest, AFoldedNameLooksInItsFolderAndLendsItToTheModelsInside) {
    WriteModel("levels/Models/tree.mdo", ModelFile("RbI", 5, "leaf"));
    WriteModel("levels/Models/leaf.mdo", ModelFile("RbP", 5));
    ObjectModel* tree = Models().GetObjectModel(ConstString("levels/tree"));
    ASSERT_NE(tree, nullptr);
    // The magic string decides the header kind: "RbI" gives 2 here and "RbP" gives 1 for the inner
    // model below.
    EXPECT_EQ(tree->GetHeaderKind(), 2);
    ASSERT_EQ(tree->GetDefaultObject()->GetChildCount(), 1u);
    Object* child = tree->GetDefaultObject()->GetChildAt(0);
    // The model is already loaded through the child, so this lookup adds a second reference: one
    // for the child and one for this test.
    ObjectModel* leaf = Models().GetObjectModel(ConstString("levels/leaf"));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf, child->GetModel());  // the inner name was looked up under "levels/"
    EXPECT_EQ(leaf->GetRefCount(), 2u);
    EXPECT_EQ(leaf->GetHeaderKind(), 1);
    // The folder applies only while the model loads. If it stayed current, later plain names would
    // be looked up under "levels/" too.
    EXPECT_EQ(Kernel::GetInstance()->GetCurrentPack().GetLength(), 0u);
    leaf->Release();
    // Releasing the outer model destroys its default object and the child in it, which drops the
    // last reference to the inner model.
    tree->Release();
    EXPECT_EQ(Models().GetObjectModelCount(), 0u);
}

TEST_F(ObjectModelTest, BadFilesAreRefusedAndThePackStackIsRestored) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"four", ModelFile("RbXX", 5), "Trying to load a model file with a bad magic number"},
        {"other", ModelFile("Abc", 5), "Trying to load a model file with a bad magic number"},
        {"zero", ModelFile("RbX", 0), "Trying to load a model with an unknown file version number"},
    };
    for (const Case& c : cases) {
        // The first two rows share one message and the log keeps growing, so the check is
        // relative: the second row starts at 1 and must end at 2.
        const size_t before = m_log.Count('E', 3, c.error);
        WriteModel(std::string("sub/Models/") + c.name + ".mdo", c.bytes);
        ObjectModel* model = Models().GetObjectModel(String(("sub/" + std::string(c.name)).c_str()));
        EXPECT_EQ(m_log.Count('E', 3, c.error), before + 1) << c.name;
        EXPECT_EQ(Kernel::GetInstance()->GetCurrentPack().GetLength(), 0u) << c.name;
        ASSERT_NE(model, nullptr);  // found but not loaded: kept with what it holds
        // The refused content leaves a default object without any type, so callers can use it
        // without a null check.
        EXPECT_EQ(model->GetDefaultObject()->GetTypeMask(), 0u);
        model->Release();
    }
    // A file that does not exist gives null, unlike a bad file, which gives an empty model. The
    // path leading upwards and the empty name give null as well.
    EXPECT_EQ(Models().GetObjectModel(ConstString("missing")), nullptr);
    EXPECT_EQ(m_log.Count('E', 0, "Cannot load object model 'missing'"), 1u);
    EXPECT_EQ(Models().GetObjectModel(ConstString("../escape")), nullptr);
    EXPECT_EQ(Models().GetObjectModel(String()), nullptr);
}

TEST_F(ObjectModelTest, HostileModelFilesLoadNeutrally) {
    const std::string good = ModelFile("RbX", 5);
    std::vector<std::string> inputs;
    for (size_t cut = 1; cut < good.size(); cut += 9) inputs.push_back(good.substr(0, cut));
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        auto noise = FileTesting::Pattern(120, seed);
        // The first 20 bytes keep the magic (7), the zero word (4), the version and padding (4),
        // value A (4) and one byte of value B. The noise thus passes the header checks and reaches
        // the default object.
        std::string bytes = good.substr(0, 20) + std::string(noise.begin(), noise.end());
        inputs.push_back(bytes);
    }
    int n = 0;
    for (const std::string& bytes : inputs) {
        // A number per input gives each its own file and name, so no lookup can be answered by a
        // model from an earlier round.
        const std::string name = "hostile" + std::to_string(n++);
        WriteModel("Models/" + name + ".mdo", bytes);
        if (ObjectModel* model = Models().GetObjectModel(String(name.c_str()))) model->Release();
    }
    // Whatever was loaded from the broken files, nested models included, must be gone after the
    // releases.
    EXPECT_EQ(Models().GetObjectModelCount(), 0u);
}

TEST_F(ObjectModelTest, AVersion2FileIsRewrittenInTheCurrentFormat) {
    WriteModel("Models/old.mdo", ModelFile("RbX", 2));
    ObjectModel* old = Models().GetObjectModel(ConstString("old"));
    ASSERT_NE(old, nullptr);
    // Loading alone has rewritten the file; the test never calls Save.
    const auto bytes = FileTesting::ReadBytes(Path("Models/old.mdo"));
    const std::string rewritten(bytes.begin(), bytes.end());
    // The 23 bytes are magic 7, zero word 4, version and padding 4, and the two values 4 each.
    // Byte 11, the version, has changed from 2 to 5.
    EXPECT_EQ(rewritten.substr(0, 23), ModelFile("RbX", 5).substr(0, 23));  // magic, version 5, values A and B
    old->Release();
}

TEST_F(ObjectModelTest, ASavedModelLoadsBackAndAnEmptyContentGivesAnEmptyObject) {
    ObjectModel* made = Models().CreateObjectModel(Object::kTypeLight);
    ASSERT_NE(made, nullptr);
    made->SetName(ConstString("made"));
    // The folder is made by the test before saving, as no model file has been written in it yet.
    std::filesystem::create_directories(Path("Models"));
    static_cast<ObjectLightAttributes*>(made->GetDefaultObject()->GetAttributes(Object::kTypeLight))->kind = 1;
    EXPECT_TRUE(made->Save());
    // Released before the lookup, so that the model below is read from the saved file and is not
    // this instance.
    made->Release();
    ObjectModel* loaded = Models().GetObjectModel(ConstString("made"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(static_cast<ObjectLightAttributes*>(loaded->GetDefaultObject()->GetAttributes(Object::kTypeLight))->kind,
              1u);
    EXPECT_EQ(loaded->GetDefaultObject()->GetModel(), loaded);
    loaded->Release();

    Bytes empty;
    // The last zero is the length of the object chunk: the header is complete and valid, but no
    // object follows it.
    empty.str("RbX").u32(0).u8(5).u8(0).u16(0).u32(0).u32(0).u32(0);
    WriteModel("Models/empty.mdo", empty.s);
    ObjectModel* model = Models().GetObjectModel(ConstString("empty"));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->GetDefaultObject(), nullptr);
    EXPECT_EQ(model->GetDefaultObject()->GetTypeMask(), 0u);
    model->Release();
}

// A model whose file cannot be written out (a full disk, a write that stops halfway) answers false (it
// answered true).
TEST_F(ObjectModelTest, AModelThatCannotBeWrittenIsNotSaved) {
    ObjectModel* made = Models().CreateObjectModel(Object::kTypeLight);
    ASSERT_NE(made, nullptr);
    made->SetName(ConstString("kept"));
    std::filesystem::create_directories(Path("Models"));
    using TestSupport::WriteFault;
    for (const WriteFault::Kind kind : {WriteFault::kDiskFull, WriteFault::kFailHalfway}) {
        SCOPED_TRACE(WriteFault::Name(kind));
        // A new capture for each kind of fault, so that exactly one message is expected in both
        // rounds.
        TestSupport::LogCapture log;
        // Starts as true, so only an actual answer of false from Save can satisfy the check below.
        bool saved = true;
        {
            WriteFault fault(kind, Path("Models"), 10);
            // Without a working fault the save would succeed and the failure would be blamed on
            // Save, so the test stops here instead.
            ASSERT_TRUE(fault.Active());
            saved = made->Save();
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(log.Count('E', "Could not write file '" + Path("Models/kept.mdo") + "'"), 1u);
    }
    // Both faults ended with their scopes. The model must still be able to save after the failed
    // attempts.
    EXPECT_TRUE(made->Save());
    made->Release();
}

TEST_F(ObjectModelTest, ASaveThatFailsKeepsTheFileSavedBefore) {
    ObjectModel* made = Models().CreateObjectModel(Object::kTypeLight);
    ASSERT_NE(made, nullptr);
    made->SetName(ConstString("kept"));
    std::filesystem::create_directories(Path("Models"));
    ASSERT_TRUE(made->Save());
    // These bytes are the reference: after each failed save the file must match them exactly,
    // neither shortened nor mixed with new data.
    const std::vector<uint8_t> before = FileTesting::ReadBytes(Path("Models/kept.mdo"));
    ASSERT_FALSE(before.empty());
    using TestSupport::WriteFault;
    for (const WriteFault::Kind kind : {WriteFault::kDiskFull, WriteFault::kFailHalfway}) {
        SCOPED_TRACE(WriteFault::Name(kind));
        bool saved = true;
        {
            WriteFault fault(kind, Path("Models"), before.size() / 2);
            ASSERT_TRUE(fault.Active());
            saved = made->Save();
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(FileTesting::ReadBytes(Path("Models/kept.mdo")), before);
        // A failed save must not leave its temporary file beside the real one either.
        EXPECT_FALSE(std::filesystem::exists(Path("Models/kept.mdo.tmp")));
    }
    made->Release();
}

}  // namespace
