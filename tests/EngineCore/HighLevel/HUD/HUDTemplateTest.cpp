/*
 * Checks how HUD templates are written to files, read back and turned into live components,
 * actions and timers in a tree. Templates are either built in memory and saved, or written byte by
 * byte with Writer so that the reader is tested against data the engine did not produce. From
 * there a test loads the file through the resource factory, creates an instance under a prefix and
 * looks its objects up as "prefix.name". Damaged files, broken command lines and parent loops go
 * the same way, to show that loading and instantiating them ends cleanly. Files live in a
 * temporary folder that serves as the kernel's base path during a test.
 */
#include "HUDTesting.h"

#include "EngineCore/HighLevel/HUD/HUDCursor.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"

#include <random>

using namespace HUDTesting;
using FileTesting::ReadBytes;
using FileTesting::TempFolder;
using FileTesting::WriteBytes;
using TestSupport::LogCapture;

namespace {

/// Little-endian bytes of a template file, written independently of the engine's writer.
class Writer {
public:
    Writer& U8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    // The low byte goes first: 0x1234 is written as 34 12. U32 builds on this and sends its low
    // half first.
    Writer& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
    Writer& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
    Writer& F32(float f) {
        uint32_t v;
        // Copies the float's bit pattern, so the file gets its four raw bytes and not a converted
        // integer.
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    // A string is a 32-bit length followed by its characters, with no terminator; an empty one is
    // four zero bytes.
    Writer& Str(const std::string& s) {
        U32(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    // Takes 8 bytes: the length 3, the three letters and the version, which therefore sits at
    // offset 7.
    Writer& Header(uint8_t version) { return Str("RbX").U8(version); }
    /// Opens a chunk; Close writes its size.
    Writer& Open() {
        // Remembers where the size belongs and writes 0 as a placeholder. Each Open() needs its
        // Close(), which fills in the most recent one.
        starts.push_back(bytes.size());
        return U32(0);
    }
    Writer& Close() {
        const size_t start = starts.back();
        starts.pop_back();
        // The size counts the content only, without its own four bytes: a chunk holding one empty
        // string has size 4.
        const uint32_t size = uint32_t(bytes.size() - start - 4);
        for (int i = 0; i < 4; ++i) bytes[start + i] = uint8_t(size >> (8 * i));
        return *this;
    }
    /// The common part of a component record of version v (picture-like: no type fields follow).
    Writer& Component(const std::string& name, uint8_t type, const std::string& parent, uint8_t v) {
        // The order and widths here must match what the reader expects for version v, since
        // nothing in a record marks its fields. One field too many or too few shifts everything
        // behind it.
        Str(name).U8(type).Str(parent).U32(0x03);
        // Fields that a later version added are left out of older records, here and in the
        // conditions below. The tests then check that the reader fills in defaults for them.
        if (v >= 5) U8(0);
        F32(0).F32(0).F32(0.5f).F32(0.5f).F32(0).F32(0).U8(255).U8(0);
        if (v >= 7) U8(0);
        U8(0).U8(127);
        if (v >= 4) F32(0.05f);
        U32(0x444444CC).U32(0xFFFFFFFF).U32(0x000000FF).Str("");
        if (v >= 2) Str("").Str("").Str("").Str("");
        return *this;
    }
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;
};

class HUDTemplateTest : public HUDGameTest {
protected:
    void SetUp() override {
        HUDGameTest::SetUp();
        // Set before the tests touch a file, so the factory looks for templates in the temporary
        // folder.
        Kernel::GetInstance()->SetBasePath(String(folder.Path().c_str()));
        factory = Kernel::GetInstance()->GetResourceFactory();
    }
    void TearDown() override {
        // The base path is reset before the folder goes away, as the folder is a member and is
        // destroyed only after TearDown().
        Kernel::GetInstance()->SetBasePath(String());
        HUDGameTest::TearDown();
    }
    std::string PathOf(const char* name) { return folder.Path() + "Resources/HUD/" + name + ".hud"; }
    /// A template made in memory under name (not registered), to be saved.
    HUDTemplate* Make(const char* name) {
        std::filesystem::create_directories(folder.Path() + "Resources/HUD");
        return static_cast<HUDTemplate*>(factory->CreateNamedResource(Resource::kHUDTemplate, ConstString(name), false));
    }
    /// The template of that name, read from its file through the factory (null when it cannot).
    HUDTemplate* Load(const char* name) {
        // The caller gets a reference to give back, through a Ref or, as in the damaged-file test,
        // by calling Release(). The cast leaves a null result null.
        return static_cast<HUDTemplate*>(factory->GetResource(Resource::kHUDTemplate, ConstString(name)));
    }
    /// Writes a file and loads it.
    HUDTemplate* LoadBytes(const char* name, const std::vector<uint8_t>& bytes) {
        WriteBytes(PathOf(name), bytes);
        return Load(name);
    }
    TempFolder folder;
    ResourceFactory* factory = nullptr;
};

}  // namespace

TEST_F(HUDTemplateTest, AnEmptyTemplateSavesAsTheHeaderAndFourChunks) {
    Ref<HUDTemplate> empty(Make("Empty"));
    ASSERT_TRUE(empty->Save());
    std::vector<uint8_t> bytes = ReadBytes(PathOf("Empty"));
    // Header 8, then the initial action's name (size 4 plus an empty string), the component count
    // (size 4 plus 32 bits), and the action and timer counts (size 2 plus 16 bits each): 36 bytes.
    ASSERT_EQ(bytes.size(), 8u + 8 + 8 + 6 + 6);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{3, 0, 0, 0}));
    EXPECT_EQ(bytes[7], 7);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.end()),
              (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}));
    // Creating the template leaves it unsaved; a successful Save() clears the modified mark.
    EXPECT_FALSE(empty->IsModified());
}

TEST_F(HUDTemplateTest, ASavedTemplateInstantiatesIntoThePlayersTree) {
    {
        // The block gives up this template before Load() runs, so everything checked afterwards
        // comes from the file.
        Ref<HUDTemplate> t(Make("Dialog"));
        HUDTemplate::ElementDesc* panel = t->CreateElementDesc(String("panel"), HUDElement::kTypeContainer);
        panel->Flags = 0x03;
        panel->Size = Vector2(1.0f, 1.0f);
        panel->Opacity = 255;
        panel->ZOrder = 127;
        HUDTemplate::ElementDesc* ok = t->CreateElementDesc(String("ok"), HUDElement::kTypeButton);
        // Parents and actions are referred to by name here and resolved only when an instance is
        // made. A name may therefore point to a description that is added later, as "hide" does
        // below.
        ok->Parent = "panel";
        // This is the panel's 0x03 with 0x08 added; the instance is checked below for being aspect
        // invariant.
        ok->Flags = 0x0B;
        ok->Size = Vector2(0.5f, 0.25f);
        ok->Opacity = 200;
        ok->ZOrder = 130;
        ok->Text = "OK";
        ok->ButtonOnClickAction = "hide";
        HUDTemplate::ElementDesc* slider = t->CreateElementDesc(String("s"), HUDElement::kTypeSlider);
        slider->SliderRangeMin = 10;
        slider->SliderRangeMax = 20;
        // Lies outside the range 10 to 20 on purpose: the description keeps it, and the instance
        // ends up with 20.
        slider->SliderValue = 50;
        // A command is an opcode in brackets, followed by arguments written as kind, length and
        // text: <4,5>panel is an argument of kind 4 whose text is the next 5 characters. The
        // lengths must match the text, as they are what separates one argument from the next.
        t->CreateActionDesc(String("hide"))->Commands.Add(String("<4><4,5>panel<3,1>0"));
        HUDTemplate::ActionDesc* start = t->CreateActionDesc(String("start"));
        start->Commands.Add(String("<13><1,3>500"));
        // Calls hide and passes it three arguments. The action's name and the 0 after it belong to
        // the call itself, so hide later reports 3 arguments, the first being "hello".
        start->Commands.Add(String("<2><6,4>hide<3,1>0<2,5>hello<8,2>13<7,3>0.5"));
        HUDTemplate::TimerDesc* tick = t->CreateTimerDesc(String("tick"));
        tick->Period = 1500;
        tick->Action = "hide";
        t->SetInitialAction(String("start"));
        ASSERT_TRUE(t->Save());
    }
    Ref<HUDTemplate> t(Load("Dialog"));
    ASSERT_NE(t.get(), nullptr);
    EXPECT_EQ(t->GetElementDescs().GetCount(), 3u);
    // Descriptions come out in key order: shorter names first.
    EXPECT_EQ(std::string(t->GetElementDescs().GetKeyAt(0).GetBuffer()), "s");
    EXPECT_EQ(std::string(t->GetElementDescs().GetKeyAt(1).GetBuffer()), "ok");

    ASSERT_TRUE(tree->CreateTemplateInstance(t, "dlg"));
    HUDElement* panel = tree->GetElementFromTag("dlg.panel");
    HUDElement* ok = tree->GetElementFromTag("dlg.ok");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(ok, nullptr);
    // In key order ok comes before panel, so the child is created first. The link works only
    // because parents are resolved once the components exist.
    EXPECT_EQ(ok->Parent, panel);
    uint32_t index;
    // A component with a parent must not be listed among the roots as well. The index is only an
    // output the call requires.
    EXPECT_FALSE(tree->GetRootElements().Search(ok, index));
    EXPECT_TRUE(ok->IsAspectInvariant());
    EXPECT_EQ(ok->Opacity, 200);
    EXPECT_EQ(ok->ZOrder, 130);
    EXPECT_EQ(std::string(ok->Text.GetBuffer()), "OK");
    EXPECT_EQ(tree->GetElementFromTag("dlg.s")->SliderValue, 20);
    HUDAction* hide = tree->GetActionFromTag("dlg.hide");
    EXPECT_EQ(ok->OnClickAction, hide);
    HUDTimer* tick = tree->GetTimerFromTag("dlg.tick");
    ASSERT_NE(tick, nullptr);
    // Descriptions hold the period in milliseconds, timers in seconds: 1500 becomes 1.5.
    EXPECT_FLOAT_EQ(tick->Period, 1.5f);
    EXPECT_EQ(tick->Flags, 0u);
    EXPECT_EQ(tick->Action, hide);
    // The compiled command names the instance's own panel.
    std::vector<uint8_t> expected{4, 10};
    // The name "panel" has been replaced by the token of this instance's component, stored low
    // byte first behind the byte 10.
    for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(panel->GetToken() >> (8 * i)));
    for (uint8_t b : {1, 0, 255}) expected.push_back(b);
    EXPECT_EQ(ListBytes(hide), expected);
    // The initial action runs: a sleep, then a call of hide with its arguments.
    HUDAction* start = tree->GetActionFromTag("dlg.start");
    EXPECT_TRUE(start->IsRunning());
    // Eight updates of 0.1 s add up to 0.8 s, enough to pass the sleep of 500 ms and run the call
    // behind it.
    for (int frame = 0; frame < 8; ++frame) tree->Update(0.1f);
    EXPECT_FALSE(panel->IsVisible());
    EXPECT_EQ(hide->GetCallArgumentCount(), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(hide->GetCallArgument(0).Value.GetData()), "hello");
    EXPECT_EQ(hide->GetCallArgument(1).Type, HUDAction::kValueHandle);  // the current user
    EXPECT_EQ(hide->GetCallArgument(2).Type, HUDAction::kValueNumber);

    // A second instance refers to its own objects.
    ASSERT_TRUE(tree->CreateTemplateInstance(t, "two"));
    EXPECT_EQ(tree->GetElementFromTag("two.ok")->OnClickAction, tree->GetActionFromTag("two.hide"));
    // The same prefix again: every creation fails, and the actions get the commands a second time.
    LogCapture log;
    // Taken before the repeated call, so that the doubled size shows the commands were appended to
    // the existing action and not put in place of the old ones.
    const uint32_t before = hide->GetCommandList().GetDataSize();
    // Returns true although the tags are taken: failures of single objects are logged and do not
    // fail the whole call.
    EXPECT_TRUE(tree->CreateTemplateInstance(t, "dlg"));
    EXPECT_EQ(log.Count('E', "Could not create component : tag 'dlg.ok' already in use"), 1u);
    EXPECT_EQ(hide->GetCommandList().GetDataSize(), 2 * before);

    // Destroying by prefix takes dlg.* and nothing else.
    HUDElement* stranger = tree->CreateElement(HUDElement::kTypeLabel, "dialog.x");
    tree->DestroyTemplateInstance("dlg");
    EXPECT_EQ(tree->GetElementFromTag("dlg.ok"), nullptr);
    EXPECT_EQ(tree->GetActionFromTag("dlg.hide"), nullptr);
    EXPECT_EQ(tree->GetTimerFromTag("dlg.tick"), nullptr);
    EXPECT_EQ(tree->GetElementFromTag("dialog.x"), stranger);
    EXPECT_NE(tree->GetElementFromTag("two.ok"), nullptr);
    EXPECT_TRUE(tree->CheckValidity());
    EXPECT_FALSE(tree->CreateTemplateInstance(nullptr, "x"));
    EXPECT_FALSE(tree->CreateTemplateInstance(t, nullptr));
}

TEST_F(HUDTemplateTest, RecordNamesAreMadeUniqueAndOldVersionsKeepTheirDefaults) {
    Writer w;
    w.Header(3).Open().Str("").Close();
    w.Open().U32(5);
    // A name already taken gets a "0" added until it is free: the second "a" becomes "a0", the
    // third, finding that taken too, "a00", and the empty name becomes "0".
    w.Component("a", 5, "", 3).Component("a", 5, "", 3).Component("a", 5, "a", 3).Component("", 5, "", 3);
    // A version 3 button: font and both action names.
    w.Component("b", 2, "", 3).Str("Go").F32(0.5f).F32(0.05f).U8(0).U8(0).U8(0).Str("").Str("on").Str("off");
    w.Close();
    w.Open().U16(0).Close().Open().U16(0).Close();
    Ref<HUDTemplate> t(LoadBytes("Names", w.bytes));
    ASSERT_NE(t.get(), nullptr);
    const auto& descs = t->GetElementDescs();
    ASSERT_EQ(descs.GetCount(), 5u);
    for (const char* name : {"a", "a0", "a00", "0", "b"}) EXPECT_TRUE(descs.Contains(ConstString(name))) << name;
    // The third record still names the first "a".
    EXPECT_EQ(std::string((*descs.Get(ConstString("a00")))->Parent.GetBuffer()), "a");
    const HUDTemplate::ElementDesc* a = *descs.Get(ConstString("a"));
    // Version 3 records carry neither a corner radius nor an origin; 0.05 and 0 are the defaults
    // the reader supplies.
    EXPECT_FLOAT_EQ(a->ShapeRoundRectangleCornerRadius, 0.05f);
    EXPECT_EQ(a->Origin, 0);
    const HUDTemplate::ElementDesc* b = *descs.Get(ConstString("b"));
    EXPECT_EQ(std::string(b->ButtonOnClickAction.GetBuffer()), "on");
    EXPECT_EQ(std::string(b->ButtonOnClickedAction.GetBuffer()), "off");
    EXPECT_EQ(std::string(b->Text.GetBuffer()), "Go");

    // Version 1: no on-click name.
    Writer v1;
    v1.Header(1).Open().Str("").Close();
    // Only one action name follows the font here. It must land in ButtonOnClickedAction and leave
    // the on-click name empty, not fill the first of the two fields.
    v1.Open().U32(1).Component("b", 2, "", 1).Str("Go").F32(0.5f).F32(0.05f).U8(0).U8(0).U8(0).Str("").Str("off").Close();
    v1.Open().U16(0).Close().Open().U16(0).Close();
    Ref<HUDTemplate> old(LoadBytes("Old", v1.bytes));
    ASSERT_NE(old.get(), nullptr);
    const HUDTemplate::ElementDesc* ob = *old->GetElementDescs().Get(ConstString("b"));
    EXPECT_TRUE(ob->ButtonOnClickAction.IsEmpty());
    EXPECT_EQ(std::string(ob->ButtonOnClickedAction.GetBuffer()), "off");
}

TEST_F(HUDTemplateTest, DescriptionsGoWithTheirChildrenEvenThroughALoop) {
    Ref<HUDTemplate> t(Make("Chain"));
    t->CreateElementDesc(String("a"), 1)->Parent = "c";
    t->CreateElementDesc(String("b"), 1)->Parent = "a";
    t->CreateElementDesc(String("c"), 1)->Parent = "b";
    t->CreateElementDesc(String("d"), 1)->Parent = "gone";
    // The parents form a ring: a under c, c under b, b under a. Removing a takes its child b, then
    // c, whose child a is already on its way out, so the walk has to stop there. Only d is left.
    t->DestroyElementDesc(String("a"));
    EXPECT_EQ(t->GetElementDescs().GetCount(), 1u);
    // A parent outside the template is written as empty and forgotten.
    ASSERT_TRUE(t->Save());
    // Saving changes the description in memory too, not just the file: the unknown parent "gone"
    // is cleared.
    EXPECT_TRUE((*t->GetElementDescs().Get(ConstString("d")))->Parent.IsEmpty());
    // A loop of parents instantiates without hanging: the last link is refused.
    Ref<HUDTemplate> loop(Make("Loop"));
    loop->CreateElementDesc(String("x"), 1)->Parent = "y";
    loop->CreateElementDesc(String("y"), 1)->Parent = "x";
    EXPECT_TRUE(tree->CreateTemplateInstance(loop, "l"));
    // Either link may be the one refused, so the check asks only that at least one of the two has
    // no parent.
    EXPECT_TRUE(tree->GetElementFromTag("l.x")->Parent == nullptr || tree->GetElementFromTag("l.y")->Parent == nullptr);
}

TEST_F(HUDTemplateTest, MalformedCommandLinesCompileToWhatCanBeRead) {
    Ref<HUDTemplate> t(Make("Lines"));
    t->CreateElementDesc(String("p"), HUDElement::kTypeLabel);
    // In turn: no opcode at all, an unclosed bracket, a length beyond the end of the text, a
    // negative length, an opcode that is not a number, and a length with nothing behind it.
    const char* lines[] = {"no header", "<4", "<4><4,999>p", "<4><-1,2>ab", "<abc>",
                           "<29><2,300>" /* shorter than it says */};
    HUDTemplate::ActionDesc* a = t->CreateActionDesc(String("a"));
    for (const char* line : lines) a->Commands.Add(String(line));
    // Unlike the last line above, the length here is true: 300 characters do follow. This tests a
    // very long argument and not a wrong count.
    std::string longName = "<29><4,300>" + std::string(300, 'q');
    a->Commands.Add(String(longName.c_str()));
    // Unknown argument kinds are skipped by their length.
    t->CreateActionDesc(String("b"))->Commands.Add(String("<9><4,1>p<1,3>300<9,2>zz"));
    ASSERT_TRUE(tree->CreateTemplateInstance(t, "m"));
    tree->CallAction(tree->GetActionFromTag("m.b"));
    HUDAction* action = tree->GetActionFromTag("m.a");
    ASSERT_NE(action, nullptr);
    tree->CallAction(action);
    for (int frame = 0; frame < 5; ++frame) tree->Update(0.1f);
    // Whatever the broken lines compiled to, running it must come to an end within these few
    // updates.
    EXPECT_FALSE(action->IsRunning());
    // Opacity is one byte, so 300 becomes 300 - 256 = 44. This also proves that the command was
    // run despite its unknown argument.
    EXPECT_EQ(tree->GetElementFromTag("m.p")->Opacity, 44);  // 300, low 8 bits
}

TEST_F(HUDTemplateTest, HostileFilesLoadWithoutHarm) {
    // A valid file to cut and spoil.
    {
        Ref<HUDTemplate> t(Make("Good"));
        // The component types are mixed because each has fields of its own at the end of its
        // record, which gives the cuts and changes below more kinds of data to hit.
        HUDTemplate::ElementDesc* list = t->CreateElementDesc(String("list"), HUDElement::kTypeList);
        list->ListItemsHeight = 0.1f;
        t->CreateElementDesc(String("check"), HUDElement::kTypeCheck)->Text = "c";
        t->CreateElementDesc(String("edit"), HUDElement::kTypeEdit)->EditOnChangedAction = "a";
        t->CreateElementDesc(String("slide"), HUDElement::kTypeSlider);
        t->CreateActionDesc(String("a"))->Commands.Add(String("<13><1,3>100"));
        t->CreateTimerDesc(String("t"))->Action = "a";
        ASSERT_TRUE(t->Save());
    }
    const std::vector<uint8_t> good = ReadBytes(PathOf("Good"));
    ASSERT_GT(good.size(), 100u);
    auto tryLoad = [this](const std::vector<uint8_t>& bytes) {
        HUDTemplate* t = LoadBytes("Bad", bytes);
        // A null result is acceptable for a damaged file. What does load must also survive being
        // instantiated, updated and destroyed, and the prefix has to be free again for the next
        // round.
        if (t) {
            EXPECT_TRUE(tree->CreateTemplateInstance(t, "bad"));
            tree->Update(0.1f);
            tree->DestroyTemplateInstance("bad");
            t->Release();
        }
    };
    LogCapture quiet;
    // Tries each shorter length from 0 to one byte below the full file, so the data ends once at
    // every possible position, the header included.
    for (size_t cut = 0; cut < good.size(); ++cut) tryLoad(std::vector<uint8_t>(good.begin(), good.begin() + cut));
    // Huge counts with nothing behind them.
    Writer huge;
    // The chunk sizes are correct but the counts inside promise up to 4294967295 records. The
    // reader must stop at the end of the data and not rely on the count.
    huge.Header(7).Open().Str("x").Close().Open().U32(0xFFFFFFFFu).Close().Open().U16(0xFFFF).Str("a").U16(0xFFFF).Close();
    huge.Open().U16(0xFFFF).Close();
    tryLoad(huge.bytes);
    // Random bytes behind a valid header, and random changes to the valid file.
    std::mt19937 random(77);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + 8);
        const size_t length = random() % 200;
        for (size_t i = 0; i < length; ++i) bytes.push_back(uint8_t(random()));
        tryLoad(bytes);
        std::vector<uint8_t> spoiled = good;
        // Offsets start at 8, which leaves the header valid and puts the damage in the chunks,
        // where the reader has gone past its first check.
        for (int k = 0; k < 4; ++k) spoiled[8 + random() % (spoiled.size() - 8)] = uint8_t(random());
        tryLoad(spoiled);
    }
    EXPECT_TRUE(tree->CheckValidity());
    // Each instance was destroyed under the prefix "bad", so a component left here would mean one
    // that was created outside that prefix or not removed.
    EXPECT_EQ(tree->GetElementCount(), 0u);
}

TEST_F(HUDTemplateTest, CursorsSaveAnEmptyFileAndNeverLoad) {
    std::filesystem::create_directories(folder.Path() + "Resources/Cursors");
    // The false leaves the cursor unregistered, so the GetResource() call at the end cannot simply
    // find this object and has to go to the file.
    Ref<Resource> cursor(factory->CreateNamedResource(Resource::kHUDCursor, ConstString("arrow"), false));
    ASSERT_NE(cursor.get(), nullptr);
    ASSERT_TRUE(cursor->Save());
    const std::string path = folder.Path() + "Resources/Cursors/arrow.cur";
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    // The file exists at this point, so the null result comes from loading a cursor and not from a
    // missing file.
    EXPECT_EQ(factory->GetResource(Resource::kHUDCursor, ConstString("arrow")), nullptr);
}

TEST_F(HUDTemplateTest, ReferencesAreFetchedByNameAndListedOnce) {
    LogCapture log;
    Writer w;
    w.Header(7).Open().Str("").Close().Open().U32(1);
    // The same field order as Component() for version 7, written out because the image name has to
    // be "Missing" where Component() writes an empty string.
    w.Str("p").U8(5).Str("").U32(3).U8(0).F32(0).F32(0).F32(1).F32(1).F32(0).F32(0).U8(255).U8(0).U8(0).U8(0).U8(127);
    w.F32(0.05f).U32(0).U32(0).U32(0).Str("Missing").Str("").Str("").Str("").Str("").Close();
    w.Open().U16(0).Close().Open().U16(0).Close();
    Ref<HUDTemplate> t(LoadBytes("Refs", w.bytes));
    ASSERT_NE(t.get(), nullptr);
    // The capture was started before loading, so it sees the error. A texture that cannot be found
    // costs only the reference: the template loads and the image stays null.
    EXPECT_EQ(log.Count('E', "Could not load texture : 'Missing'"), 1u);
    HUDTemplate::ElementDesc* d = *t->GetElementDescs().Get(ConstString("p"));
    EXPECT_EQ(d->BackgroundImage, nullptr);

    // Two descriptions using one texture list it once; a font filter lists nothing.
    Ref<Resource> texture(factory->CreateNamedResource(Resource::kTexture, ConstString("Shared"), true));
    ASSERT_NE(texture.get(), nullptr);
    HUDTemplate::ElementDesc* other = t->CreateElementDesc(String("q"), HUDElement::kTypeLabel);
    // Each description takes its own reference on the texture, which the count at the end of the
    // test relies on.
    ReplaceReference(d->BackgroundImage, texture.get());
    ReplaceReference(other->BackgroundImage, texture.get());
    Array<ResourceRef, 0> refs;
    EXPECT_TRUE(t->SearchReferencedResources(Resource::kAnyType, refs, false, false));
    ASSERT_EQ(refs.GetCount(), 1u);
    EXPECT_EQ(refs[0].GetType(), Resource::kTexture);
    Array<ResourceRef, 0> fonts;
    EXPECT_FALSE(t->SearchReferencedResources(Resource::kFont, fonts, false, false));
    // An instance's component takes its own reference on the texture.
    uint32_t held = texture->GetRefCount();
    ASSERT_TRUE(tree->CreateTemplateInstance(t, "r"));
    EXPECT_EQ(static_cast<Resource*>(tree->GetElementFromTag("r.p")->BackgroundImage), texture.get());
    // The instance has two components with this image, made from p and q, and each holds one
    // reference.
    EXPECT_EQ(texture->GetRefCount(), held + 2);
    tree->DestroyTemplateInstance("r");
    EXPECT_EQ(texture->GetRefCount(), held);
    // The descriptions hold their references until they go.
    t->DestroyElementDesc(String("q"));
    // Only q's reference is given back; p's description still holds its own.
    EXPECT_EQ(texture->GetRefCount(), held - 1);
}
