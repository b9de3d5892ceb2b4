// Sound banks: the index table, its file in both versions, references, and hostile files.

#include "EngineCore/HighLevel/Sound/SoundBank.h"

#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "support/SoundFixture.h"

#include <fstream>
#include <iterator>
#include <random>

using namespace EngineCore;
using namespace SoundTesting;

namespace {

// Low byte first, whatever the host's byte order: U32(3) gives 03 00 00 00.
std::string U32(uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}
// A length prefix and the characters, with no terminating zero: Str("a") is the five bytes 01 00
// 00 00 61.
std::string Str(const std::string& s) { return U32(static_cast<uint32_t>(s.size())) + s; }
// Eight bytes in all: four of length, the three letters and the version. The random test below
// relies on this size.
std::string Header(uint8_t version) { return Str("RbX") + static_cast<char>(version); }
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Builds bank files byte by byte and loads them through the resource factory, so that the tests
// control each field. The sounds a, c and d exist on disk; a bank entry with another name finds
// nothing.
class SoundBankTest : public SoundFixture {
protected:
    void SetUp() override {
        SoundFixture::SetUp();
        ASSERT_TRUE(InitDevice());
        for (const char* name : {"a", "c", "d"}) WriteData(std::string("Resources/Sounds/") + name + ".snd", Wav());
    }
    static std::vector<uint8_t> Wav() { return WavImage(Tone(300.0, 0.05, 8000), 1, 8000); }
    ResourceFactory* Factory() { return Kernel::GetInstance()->GetResourceFactory(); }
    // The file has to be on disk before the factory is asked. The result is null when the bank
    // does not load; otherwise the caller owns a reference. Each call in these tests uses a new
    // bank name.
    SoundBank* Bank(const std::string& name, const std::string& file) {
        WriteData("Resources/SoundBanks/" + name + ".snb", Bytes(file));
        return static_cast<SoundBank*>(Factory()->GetResource(Resource::kSoundBank, String(name.c_str())));
    }
    SNDSound* Sound(const char* name) { return static_cast<SNDSound*>(Factory()->GetResource(Resource::kSound, name)); }
    std::string ReadBank(const std::string& name) {
        std::ifstream in(m_base + "Resources/SoundBanks/" + name + ".snb", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(SoundBankTest, AVersion1BankSavesAsVersion2AndKeepsItsHoles) {
    // Version 1 stores names only, and the position is the index: a is 0, the empty name leaves 1
    // unused, c is 2.
    SoundBank* bank = Bank("old", Header(1) + U32(3) + Str("a") + Str("") + Str("c"));
    ASSERT_NE(bank, nullptr);
    ASSERT_EQ(bank->GetSoundCount(), 2u);
    EXPECT_EQ(bank->GetSounds().GetKeyAt(0), 0u);
    // GetKeyAt takes a position in the table and returns the bank index there, so position 1 gives
    // index 2; GetSound takes the bank index itself.
    EXPECT_EQ(bank->GetSounds().GetKeyAt(1), 2u);
    EXPECT_STREQ(bank->GetSound(0)->GetName().GetBuffer(), "a");
    EXPECT_EQ(bank->GetSound(1), nullptr);
    // Index 2 is held but not below the count of 2: users refuse it.
    EXPECT_EQ(bank->GetSound(2), nullptr);
    EXPECT_FALSE(bank->IsModified());

    ASSERT_TRUE(bank->Save());
    // Version 2 writes index and name pairs and counts only held entries: 2 instead of the 3 slots
    // read, with the hole implied by the jump from 0 to 2.
    EXPECT_EQ(ReadBank("old"), Header(2) + U32(2) + U32(0) + Str("a") + U32(2) + Str("c"));
    ASSERT_TRUE(bank->Load());
    EXPECT_EQ(bank->GetSoundCount(), 2u);
    EXPECT_EQ(bank->GetSound(2), nullptr);
    bank->Release();
}

TEST_F(SoundBankTest, MissingSoundsAreLeftOutAndTheBankStillLoads) {
    // The indices are stored out of order as 0, 4, 1. Entry 4 names no existing sound and is
    // dropped, which leaves 0 and 1, both below the count of 2.
    SoundBank* bank = Bank("gaps", Header(2) + U32(3) + U32(0) + Str("a") + U32(4) + Str("nothere") + U32(1) + Str("d"));
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->GetSoundCount(), 2u);
    EXPECT_NE(bank->GetSound(0), nullptr);
    EXPECT_NE(bank->GetSound(1), nullptr);
    bank->Release();
}

TEST_F(SoundBankTest, SetSoundChangesOnlyWhatDiffers) {
    SoundBank* bank = static_cast<SoundBank*>(Factory()->CreateTemporaryResource(Resource::kSoundBank));
    ASSERT_NE(bank, nullptr);
    SNDSound* a = Sound("a");
    SNDSound* c = Sound("c");
    ASSERT_TRUE(a && c);
    // Clearing an index that holds nothing succeeds without adding an entry or marking the bank
    // modified.
    EXPECT_TRUE(bank->SetSound(5, nullptr));
    EXPECT_EQ(bank->GetSoundCount(), 0u);
    EXPECT_FALSE(bank->IsModified());

    EXPECT_TRUE(bank->SetSound(1, a));
    // One reference belongs to the test and one to the bank.
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_TRUE(bank->IsModified());
    // Cleared so that setting the same sound again can be seen to leave the flag alone and take no
    // further reference.
    bank->ClearFlags(Resource::kModified);
    EXPECT_TRUE(bank->SetSound(1, a));
    EXPECT_FALSE(bank->IsModified());
    EXPECT_EQ(a->GetRefCount(), 2u);

    EXPECT_TRUE(bank->SetSound(0, c));
    // Index 0 was added after index 1 yet comes first: the table is ordered by index, not by
    // insertion.
    EXPECT_EQ(bank->GetSounds().GetKeyAt(0), 0u);
    // Replacing a gives its reference back. The bank now holds c at 0 and 1, so c counts 3 with
    // the test's own.
    EXPECT_TRUE(bank->SetSound(1, c));
    EXPECT_EQ(a->GetRefCount(), 1u);
    EXPECT_EQ(c->GetRefCount(), 3u);
    // A null sound removes the entry instead of storing null, so the count falls to 1.
    EXPECT_TRUE(bank->SetSound(1, nullptr));
    EXPECT_EQ(bank->GetSoundCount(), 1u);
    EXPECT_EQ(c->GetRefCount(), 2u);
    bank->Release();
    EXPECT_EQ(c->GetRefCount(), 1u);
    a->Release();
    c->Release();
}

TEST_F(SoundBankTest, ReferencesListTheSoundsOnceAndOnlyForSounds) {
    SoundBank* bank = Bank("refs", Header(2) + U32(2) + U32(0) + Str("a") + U32(1) + Str("c"));
    ASSERT_NE(bank, nullptr);
    Array<ResourceRef, 0> refs;
    EXPECT_FALSE(bank->SearchReferencedResources(Resource::kSoundBank, refs, false, false));
    EXPECT_TRUE(refs.IsEmpty());
    EXPECT_TRUE(bank->SearchReferencedResources(Resource::kSound, refs, false, false));
    // False although the bank has sounds: both are already in refs, and the result tells whether
    // something was added.
    EXPECT_FALSE(bank->SearchReferencedResources(Resource::kAnyType, refs, false, false));
    ASSERT_EQ(refs.GetCount(), 2u);
    EXPECT_EQ(refs[0], ResourceRef(Resource::kSound, "a"));
    EXPECT_EQ(refs[1], ResourceRef(Resource::kSound, "c"));
    // Only modified sounds when asked: the loaded ones are not.
    Array<ResourceRef, 0> modified;
    EXPECT_FALSE(bank->SearchReferencedResources(Resource::kAnyType, modified, true, false));
    bank->Release();
}

TEST_F(SoundBankTest, HostileBankFilesLoadNothingOrWhatIsWhole) {
    // A bad header or a count the data cannot hold rejects the bank. A bad name costs only its
    // entry, so the bank loads with 0 sounds. A version above 2 is read in the version 2 layout.
    const struct {
        const char* what;
        std::string file;
        bool loads;
        uint32_t count;
    } cases[] = {
        {"bad magic", Str("XYZ") + char(2) + U32(0), false, 0},
        {"empty header", "", false, 0},
        {"huge count", Header(2) + U32(0xFFFFFFFF) + U32(0) + Str("a"), false, 0},
        {"count past the data", Header(2) + U32(3) + U32(0) + Str("a"), false, 0},
        {"name past the end", Header(2) + U32(1) + U32(0) + U32(0x7FFFFFFF) + "ab", true, 0},
        {"truncated count", Header(2) + "\x01\x00", false, 0},
        {"escaping name", Header(2) + U32(1) + U32(0) + Str("../../etc/passwd"), true, 0},
        {"absolute name", Header(1) + U32(1) + Str("/etc/passwd"), true, 0},
        {"newer version", Header(3) + U32(1) + U32(0) + Str("a"), true, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "hostile" + std::to_string(n++);
        SoundBank* bank = Bank(name, c.file);
        EXPECT_EQ(bank != nullptr, c.loads);
        if (bank) {
            EXPECT_EQ(bank->GetSoundCount(), c.count);
            bank->Release();
        }
    }
    // The fixed seed gives the same files on each run.
    std::mt19937 random(11);
    const std::string good = Header(2) + U32(2) + U32(0) + Str("a") + U32(1) + Str("c");
    for (int i = 0; i < 40; ++i) {
        std::string file = good.substr(0, random() % (good.size() + 1));
        // Odd rounds also alter one byte behind the 8-byte header, so magic and version stay
        // readable and the damage reaches the entries. The size test keeps the modulo from being
        // zero.
        if (i % 2 && file.size() > 8) file[8 + random() % (file.size() - 8)] ^= static_cast<char>(random());
        // Loading or refusing are both accepted; the round only has to finish and give back what
        // it got.
        if (SoundBank* bank = Bank("random" + std::to_string(i), file)) bank->Release();
    }
}

}  // namespace
