/*
 * Runs ResourceFactory through loading, lookup by type and name, temporaries, pending work,
 * copying and release, mostly with TestResource, whose payload is the number stored in the file a
 * test wrote. Much of it follows reference counts: GetResource hands the caller a reference, the
 * factory's lookup holds none, and the pending list holds one of its own until the resource has
 * finished. A resource can therefore be found for just as long as somebody holds it. The last test
 * works without the fixture, on the kernel itself, to cover the factory's lifetime from Init to
 * Shutdown.
 */
#include "ResourceFixture.h"

#include <gmock/gmock.h>

using namespace EngineCore;
using namespace ResourceTests;
using ::testing::ElementsAre;

namespace {

class ResourceFactoryTest : public ResourceFixture {};

// The cast holds only for types whose create function makes a TestResource. A null result passes
// through it unchanged, and a non-null one carries a reference that the caller has to release.
TestResource* Get(ResourceFactory* factory, uint32_t type, const char* name) {
    return static_cast<TestResource*>(factory->GetResource(type, String(name)));
}

// Follows one object through its whole life: two requests give one object with two references, and
// it disappears with the second release.
TEST_F(ResourceFactoryTest, GetResourceSharesOneObjectAndReloadsAfterTheLastRelease) {
    WriteFile("Resources/Textures/Logo.tga", ResourceFile(7));

    TestResource* first = Get(m_factory, Resource::kTexture, "Logo");
    ASSERT_NE(first, nullptr);
    TestResource* second = Get(m_factory, Resource::kTexture, "Logo");
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetRefCount(), 2u);
    EXPECT_EQ(first->payload, 7u);
    EXPECT_TRUE(first->HasFlags(Resource::kLoaded | Resource::kNamed));
    // Still one load after two requests, so the second was answered from the object already
    // registered.
    EXPECT_EQ(TestResource::s_loads, 1);
    // FindResource adds no reference. If it did, the two releases below would not be enough to
    // remove the object.
    EXPECT_EQ(m_factory->FindResource(Resource::kTexture, String("Logo")), first);

    // Both pointers name the same object, so this takes the count from 2 to 1 and the object stays
    // registered.
    first->Release();
    EXPECT_EQ(m_factory->FindResource(Resource::kTexture, String("Logo")), second);
    second->Release();
    // The factory keeps no reference of its own, so the last release also removes the name.
    EXPECT_EQ(m_factory->FindResource(Resource::kTexture, String("Logo")), nullptr);

    TestResource* third = Get(m_factory, Resource::kTexture, "Logo");
    ASSERT_NE(third, nullptr);
    // The file was read again, so nothing of the first object was kept back.
    EXPECT_EQ(TestResource::s_loads, 2);
    EXPECT_EQ(third->GetRefCount(), 1u);
    third->Release();
    EXPECT_TRUE(Errors().empty());
}

// The type is part of the key. The two files hold different payloads, 1 and 2, so a lookup by name
// alone would show as a wrong number.
TEST_F(ResourceFactoryTest, NamesAreRegisteredPerType) {
    WriteFile("Resources/Textures/Same.tga", ResourceFile(1));
    WriteFile("Resources/Meshes/Same.msh", ResourceFile(2));
    TestResource* texture = Get(m_factory, Resource::kTexture, "Same");
    TestResource* mesh = Get(m_factory, Resource::kMesh, "Same");
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(mesh, nullptr);
    EXPECT_NE(texture, mesh);
    EXPECT_EQ(texture->payload, 1u);
    EXPECT_EQ(mesh->payload, 2u);
    texture->Release();
    // Destroying the texture must remove its own registration and leave the mesh of the same name.
    EXPECT_EQ(m_factory->FindResource(Resource::kMesh, String("Same")), mesh);
    mesh->Release();
}

// Each refusal first logs its cause. A bad file name stops there with one line, while the later
// failures add "Cannot load Resource" as a second.
TEST_F(ResourceFactoryTest, RefusedRequestsLogTheirCauseThenCannotLoad) {
    struct Case {
        uint32_t type;
        const char* name;
        // The full list in the order logged; an extra line fails the case too.
        std::vector<std::string> errors;
    };
    // Types 6 and 7 lie inside the type tables but cannot be created, so they fail just like those
    // beyond the end.
    const Case cases[] = {
        {Resource::kTexture, "Logo.tga", {"Bad resource file name"}},
        {Resource::kTexture, "", {"Bad resource file name"}},
        {Resource::kTypeNone, "Logo",
         {"Could not load resource : unknown file extension", "Cannot load Resource 'Logo'"}},
        {7, "Logo", {"Cannot allocate memory for a resource", "Cannot load Resource 'Logo'"}},
        {6, "Logo", {"Cannot allocate memory for a resource", "Cannot load Resource 'Logo'"}},
        // Height maps are made; a missing file is what stops them.
        {Resource::kHeightMap, "Logo",
         {"Cannot open resource file '" + m_base + "Resources/HeightMaps/Logo.hmp' for load",
          "Cannot load Resource 'Logo'"}},
        // Types past the tables are refused without indexing them.
        {25, "Logo", {"Cannot allocate memory for a resource", "Cannot load Resource 'Logo'"}},
        {0xFFFFFFFFu, "Logo", {"Cannot allocate memory for a resource", "Cannot load Resource 'Logo'"}},
        {Resource::kTexture, "Missing",
         {"Cannot open resource file '" + m_base + "Resources/Textures/Missing.tga' for load",
          "Cannot load Resource 'Missing'"}},
    };
    for (const Case& c : cases) {
        ClearErrors();
        EXPECT_EQ(m_factory->GetResource(c.type, String(c.name)), nullptr) << c.type << " " << c.name;
        EXPECT_EQ(ErrorTexts(), c.errors) << c.type << " " << c.name;
        for (const LogLine& line : Errors()) {
            // The allocation line is logged under category 0 and the other lines of these cases
            // under 3.
            const bool allocation = line.text == "Cannot allocate memory for a resource";
            EXPECT_EQ(line.category, allocation ? 0 : 3) << line.text;
        }
    }
    // 25 is one past the last type, 24. A lookup has to answer null for it as well.
    EXPECT_EQ(m_factory->FindResource(25, String("Logo")), nullptr);
}

TEST_F(ResourceFactoryTest, HostileNamesAreRefusedAndDotNamesAreNot) {
    WriteFile("Resources/Textures/.Logo.tga", ResourceFile(5));
    // Besides the absolute path, a ".." component is refused wherever it stands. "menus/../Logo"
    // would still end inside the folder and is refused all the same, so the rule looks at
    // components and not at where the path leads.
    for (const char* name : {"../x", "/etc/x", "a/../../b", "a/..", "..", "menus/../Logo"}) {
        ClearErrors();
        EXPECT_EQ(m_factory->GetResource(Resource::kTexture, String(name)), nullptr) << name;
        ASSERT_FALSE(Errors().empty()) << name;
        EXPECT_EQ(Errors()[0].text, "Bad resource file name") << name;
        // The name is refused before any resource starts to load, so the file system is not asked
        // first.
        EXPECT_EQ(TestResource::s_loads, 0) << name;
    }
    ClearErrors();
    TestResource* dotted = Get(m_factory, Resource::kTexture, ".Logo");
    // A leading dot is an ordinary character in a name, so this file loads like the others.
    ASSERT_NE(dotted, nullptr);
    EXPECT_EQ(dotted->payload, 5u);
    dotted->Release();
    // Only a whole ".." component leaves the folder.
    WriteFile("Resources/Textures/..Logo.tga", ResourceFile(6));
    TestResource* twoDots = Get(m_factory, Resource::kTexture, "..Logo");
    ASSERT_NE(twoDots, nullptr);
    EXPECT_EQ(twoDots->payload, 6u);
    twoDots->Release();
    EXPECT_TRUE(Errors().empty());
}

// Temporaries all carry one name and lack the kNamed flag, so several of one type can exist side
// by side and still be found by a search.
TEST_F(ResourceFactoryTest, TemporariesAreFoundOnlyUnderTheirOwnType) {
    Resource* texture = m_factory->CreateTemporaryResource(Resource::kTexture);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetName(), "Temporary resource");
    EXPECT_EQ(texture->GetRefCount(), 1u);
    EXPECT_FALSE(texture->HasFlags(Resource::kNamed));
    EXPECT_EQ(m_factory->FindResource(Resource::kTexture, String("Temporary resource")), texture);
    // Every temporary bears the same name: a search for another type must not answer the texture.
    EXPECT_EQ(m_factory->FindResource(Resource::kMesh, String("Temporary resource")), nullptr);
    Resource* mesh = m_factory->CreateTemporaryResource(Resource::kMesh);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(m_factory->FindResource(Resource::kMesh, String("Temporary resource")), mesh);

    // A second texture under the same name, so the search has another object to answer with once
    // the first is gone.
    Resource* second = m_factory->CreateTemporaryResource(Resource::kTexture);
    texture->Release();
    EXPECT_EQ(m_factory->FindResource(Resource::kTexture, String("Temporary resource")), second);
    second->Release();
    EXPECT_EQ(m_factory->FindResource(Resource::kTexture, String("Temporary resource")), nullptr);
    mesh->Release();
    // Type 7 cannot be created. Only the allocation line is logged, without the "Cannot load
    // Resource" line that GetResource adds.
    EXPECT_EQ(m_factory->CreateTemporaryResource(7), nullptr);
    EXPECT_THAT(ErrorTexts(), ElementsAre("Cannot allocate memory for a resource"));
}

// Follows the counts of three resources while the middle one is held back.
TEST_F(ResourceFactoryTest, PendingResourcesFinishInOrderAndHoldOneReference) {
    TestResource* a = static_cast<TestResource*>(m_factory->CreateTemporaryResource(Resource::kTexture));
    TestResource* b = static_cast<TestResource*>(m_factory->CreateTemporaryResource(Resource::kTexture));
    TestResource* c = static_cast<TestResource*>(m_factory->CreateTemporaryResource(Resource::kTexture));
    // UpdatePendingResources has to leave this one on the list and still finish c, which comes
    // after it.
    b->finished = false;
    m_factory->AddPendingResource(a);
    m_factory->AddPendingResource(b);
    // Adding the same resource again changes nothing: the count below is 3 and not 4, and b has
    // one reference from its creation and one from the list.
    m_factory->AddPendingResource(b);
    m_factory->AddPendingResource(c);
    EXPECT_EQ(m_factory->GetPendingResourceCount(), 3u);
    EXPECT_EQ(b->GetRefCount(), 2u);

    a->AddRef();
    c->AddRef();
    // Returns how many are still waiting, here b alone. For a and c the count was 3 (creation,
    // list and the AddRef above) and falls to 2 as the list lets go.
    EXPECT_EQ(m_factory->UpdatePendingResources(), 1u);
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_EQ(b->GetRefCount(), 2u);
    EXPECT_EQ(c->GetRefCount(), 2u);

    b->finished = true;
    EXPECT_EQ(m_factory->UpdatePendingResources(), 0u);
    EXPECT_EQ(b->GetRefCount(), 1u);
    // Matches the counts just checked, two for a, one for b and two for c, so nothing is left
    // behind.
    for (TestResource* r : {a, a, b, c, c}) r->Release();
}

TEST_F(ResourceFactoryTest, PendingListReleasesTheLastReference) {
    Resource* temporary = m_factory->CreateTemporaryResource(Resource::kTexture);
    m_factory->AddPendingResource(temporary);
    // The list is now the one holder, which is why the temporary can still be found. The update
    // below finishes it and thereby destroys it, so the pointer must not be used after that.
    temporary->Release();
    EXPECT_EQ(m_factory->FindResource(Resource::kTexture, String("Temporary resource")), temporary);
    EXPECT_EQ(m_factory->UpdatePendingResources(), 0u);
    EXPECT_EQ(m_factory->FindResource(Resource::kTexture, String("Temporary resource")), nullptr);
}

// Matching is exact and in lower case, and several extensions may share a type, as "lua" and "lub"
// do. An unknown extension of three letters gives 0 without a word; one of another length gives 0
// and a log line.
TEST_F(ResourceFactoryTest, TypeFromExtension) {
    struct Case {
        const char* extension;
        uint32_t type;
        const char* error;
    };
    const Case cases[] = {
        {"tga", 1, nullptr}, {"jpg", 1, nullptr}, {"dds", 1, nullptr}, {"ddz", 1, nullptr},
        {"msh", 2, nullptr}, {"mat", 3, nullptr}, {"fnt", 4, nullptr}, {"lua", 5, nullptr},
        {"lub", 5, nullptr}, {"aim", 8, nullptr}, {"ani", 9, nullptr}, {"anb", 10, nullptr},
        {"ske", 11, nullptr}, {"snd", 12, nullptr}, {"mus", 13, nullptr}, {"par", 14, nullptr},
        {"cur", 15, nullptr}, {"ogg", 16, nullptr}, {"txc", 17, nullptr}, {"snb", 18, nullptr},
        {"hud", 19, nullptr}, {"tra", 20, nullptr}, {"tcm", 21, nullptr}, {"rmp", 22, nullptr},
        {"hmp", 23, nullptr}, {"pmp", 24, nullptr},
        {"TGA", 0, nullptr}, {"Lua", 0, nullptr}, {"edf", 0, nullptr}, {"xxx", 0, nullptr},
        {"jpeg", 0, "Invalid file extension ( 'jpeg' )"},
        {"tg", 0, "Invalid file extension ( 'tg' )"},
        {"", 0, "Invalid file extension ( '' )"},
    };
    for (const Case& c : cases) {
        ClearErrors();
        EXPECT_EQ(m_factory->GetTypeFromExtension(String(c.extension)), c.type) << c.extension;
        // A null error means that the log must stay empty, not that it goes unchecked.
        if (c.error) EXPECT_THAT(ErrorTexts(), ElementsAre(c.error)) << c.extension;
        else EXPECT_TRUE(Errors().empty()) << c.extension;
    }
}

// The tables are indexed by type number, so a new type needs its entry at the right position in
// both. Where several extensions lead to one type, the one given here is used to build the file
// name, such as "tga" for textures.
TEST_F(ResourceFactoryTest, FoldersAndExtensionsOfEveryType) {
    const char* folders[Resource::kTypeCount] = {
        "", "Textures/", "Meshes/", "Materials/", "Fonts/", "Scripts/", "", "", "AIModels/", "AnimClips/",
        "AnimBanks/", "Skeletons/", "Sounds/", "Musics/", "Particles/", "Cursors/", "Movies/", "TextureClips/",
        "SoundBanks/", "HUD/", "Trails/", "TextureCubes/", "RenderMaps/", "HeightMaps/", "PixelMaps/"};
    const char* extensions[Resource::kTypeCount] = {
        "", "tga", "msh", "mat", "fnt", "lua", "", "", "aim", "ani", "anb", "ske", "snd",
        "mus", "par", "cur", "ogg", "txc", "snb", "hud", "tra", "tcm", "rmp", "hmp", "pmp"};
    // Starts at 1 because type 0 counts as unknown and is tested below. Types 6 and 7 answer empty
    // strings without logging.
    for (uint32_t type = 1; type < Resource::kTypeCount; ++type) {
        EXPECT_EQ(m_factory->GetTypeFolder(type), folders[type]) << type;
        EXPECT_EQ(m_factory->GetTypeExtension(type), extensions[type]) << type;
    }
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(m_factory->GetRootFolder(), "Resources/");
    // Below the first real type, just past the last and far beyond it. Both calls log the same
    // line, so it is expected twice.
    for (uint32_t type : {0u, 25u, 0x7FFFFFFFu}) {
        ClearErrors();
        EXPECT_EQ(m_factory->GetTypeFolder(type), "Unknown/");
        EXPECT_EQ(m_factory->GetTypeExtension(type), "xxx");
        EXPECT_THAT(ErrorTexts(), ElementsAre("Unknown resource type", "Unknown resource type"));
        EXPECT_EQ(Errors()[0].category, 0);
    }
}

// The refusals differ in what they say: equal names and a texture, which makes no copy of itself,
// give null silently, while a bad target name is logged.
TEST_F(ResourceFactoryTest, CopyResourceOfEqualNamesOrOfAFileIsRefused) {
    WriteFile("Resources/Textures/A.tga", ResourceFile(1));
    EXPECT_EQ(m_factory->CopyResource(Resource::kTexture, String("A"), String("A")), nullptr);
    EXPECT_EQ(m_factory->CopyResource(Resource::kTexture, String("A"), String("B")), nullptr);
    // A refused copy must not leave a file behind either.
    EXPECT_FALSE(Exists("Resources/Textures/B.tga"));
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(m_factory->CopyResource(Resource::kTexture, String("A"), String("../B")), nullptr);
    EXPECT_THAT(ErrorTexts(), ElementsAre("Bad resource file name"));
}

// An AI model stand-in that copies itself by writing its file under the new name.
class CopyingResource : public TestResource {
public:
    CopyingResource() : TestResource(kAIModel) {}
    // Has the form that SetCreateFunction takes: the new object comes back through the argument
    // and the result tells whether there is one.
    static bool Create(Resource*& out) {
        out = new CopyingResource();
        return out != nullptr;
    }
    // Makes a resource under the new name, gives it this one's payload and saves it. The result of
    // Save is taken before Release, since the object may be gone after it. What remains for
    // CopyResource to hand out is the file.
    bool CopyAs(const String& newName) override {
        TestResource* copy = static_cast<TestResource*>(
            Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(kAIModel, newName, false));
        copy->payload = payload;
        const bool saved = copy->Save();
        copy->Release();
        return saved;
    }
};

TEST_F(ResourceFactoryTest, AnAIModelCopiesItselfUnderTheNewName) {
    // Has to come before CopyResource, so that the source is made as a CopyingResource and its
    // CopyAs is the one that runs.
    m_factory->SetCreateFunction(Resource::kAIModel, &CopyingResource::Create);
    WriteFile("Resources/AIModels/Source.aim", ResourceFile(11));
    TestResource* copy = static_cast<TestResource*>(
        m_factory->CopyResource(Resource::kAIModel, String("Source"), String("Copy")));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetName(), "Copy");
    EXPECT_EQ(copy->payload, 11u);
    // One reference, the caller's: the object released in CopyAs left none behind.
    EXPECT_EQ(copy->GetRefCount(), 1u);
    EXPECT_EQ(ReadFile("Resources/AIModels/Copy.aim"), ResourceFile(11));
    // The source was only borrowed for the copy.
    EXPECT_EQ(m_factory->FindResource(Resource::kAIModel, String("Source")), nullptr);
    copy->Release();
    EXPECT_TRUE(Errors().empty());
}

// Two objects can bear one name when LoadResource is called directly, but one of them is
// registered. The counts of the two are separate.
TEST_F(ResourceFactoryTest, ASecondLoadOfARegisteredNameLeavesTheRegisteredOne) {
    WriteFile("Resources/Textures/Logo.tga", ResourceFile(3));
    Resource* loaded = m_factory->GetResource(Resource::kTexture, String("Logo"));
    ASSERT_NE(loaded, nullptr);
    // A direct load of the same name makes a second object that cannot be registered; destroying it must
    // not unregister the first.
    Resource* second = m_factory->LoadResource(Resource::kTexture, String("Logo"));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, loaded);
    second->Release();
    EXPECT_EQ(m_factory->FindResource(Resource::kTexture, String("Logo")), loaded);
    // Adds a reference to the registered object, taking it from 1 to 2, so both releases below are
    // needed before the name is free.
    Resource* again = m_factory->GetResource(Resource::kTexture, String("Logo"));
    EXPECT_EQ(again, loaded);
    again->Release();
    loaded->Release();
    EXPECT_EQ(m_factory->FindResource(Resource::kTexture, String("Logo")), nullptr);
}

// The hooks are plain functions without captures, so their state travels through the user pointer.
// It points at a local, which therefore has to live as long as something can still be loaded or
// removed here.
TEST_F(ResourceFactoryTest, HooksHearLoadsAndRemovals) {
    struct Heard {
        std::vector<std::string> events;
    } heard;
    auto loaded = [](uint32_t type, const String& name, void* user) {
        static_cast<Heard*>(user)->events.push_back("loaded " + std::to_string(type) + " " + name.GetBuffer());
    };
    auto removed = [](uint32_t type, const String& name, void* user) {
        static_cast<Heard*>(user)->events.push_back("removed " + std::to_string(type) + " " + name.GetBuffer());
    };
    // Both hooks are set before the first load, or its event would be missed.
    m_factory->SetResourceLoadedHook(loaded, &heard);
    m_factory->SetResourceRemovedHook(removed, &heard);
    WriteFile("Resources/Meshes/M.msh", ResourceFile(1));
    Resource* mesh = m_factory->GetResource(Resource::kMesh, String("M"));
    ASSERT_NE(mesh, nullptr);
    mesh->Release();
    // Created and destroyed without an event: the hooks hear of the named mesh alone, whose type
    // number is 2.
    m_factory->CreateTemporaryResource(Resource::kMesh)->Release();
    EXPECT_THAT(heard.events, ElementsAre("loaded 2 M", "removed 2 M"));
}

TEST_F(ResourceFactoryTest, DumpWritesTheBanner) {
    // Static because the callback is a lambda without captures and could not use an ordinary
    // local. It is cleared at once, since its content would otherwise carry over when the test is
    // repeated in one process.
    static std::vector<std::string> messages;
    messages.clear();
    Log::SetMessageCallback([](int category, const char* text) {
        // Messages of other categories are left out, so they cannot disturb the exact comparison
        // below.
        if (category == 0) messages.push_back(text);
    });
    m_factory->Dump();
    // Taken away before the comparison, so nothing logged later is added to the list.
    Log::SetMessageCallback(nullptr);
    const std::string rule(26, '=');
    EXPECT_THAT(messages, ElementsAre(rule, "Dumping Resource Factory :", rule, rule));
}

}  // namespace

namespace {

// Expects a kernel that is not running, so a test that starts it in the same process has to shut
// it down again. No factory exists before Init or after Shutdown.
TEST(KernelResourceFactory, LivesFromInitToShutdownWhichFinishesPendingLoads) {
    Kernel* kernel = Kernel::GetInstance();
    EXPECT_EQ(kernel->GetResourceFactory(), nullptr);
    EXPECT_EQ(kernel->GetHeaderKind(), 3u);
    ASSERT_TRUE(kernel->Init(1));
    ResourceFactory* factory = kernel->GetResourceFactory();
    ASSERT_NE(factory, nullptr);
    // Set on the factory that Init just made, so both textures below are TestResource objects.
    factory->SetCreateFunction(Resource::kTexture, &TestResource::Create<Resource::kTexture>);
    Resource* pending = factory->CreateTemporaryResource(Resource::kTexture);
    // This one keeps its creation reference across Shutdown and is released after it, when there
    // is no factory left to tell.
    Resource* survivor = factory->CreateTemporaryResource(Resource::kTexture);
    factory->AddPendingResource(pending);
    // The pending list now holds the last reference, so it falls to Shutdown to finish this
    // resource and let it go.
    pending->Release();

    kernel->Shutdown();
    EXPECT_EQ(kernel->GetResourceFactory(), nullptr);
    // A resource that outlives the factory is destroyed without it.
    survivor->Release();
}

}  // namespace
