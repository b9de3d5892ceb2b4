// XML documents read through the file stream: from the disk and from a registered pack.
#include "EngineCore/HighLevel/XML/XMLDoc.h"

#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "support/FileTesting.h"
#include "tools/PackWriter/PackWriter.h"

using namespace EngineCore;
using namespace FileTesting;

TEST(XMLDocFile, ReadsAFileFromTheDisk) {
    TempFolder dir;
    WriteBytes(dir / "a.xml", Bytes("<Root version=\"2\"><Child/></Root>"));
    XMLDoc doc;
    ASSERT_TRUE(doc.CreateFromFile((dir / "a.xml").c_str()));
    ASSERT_NE(doc.GetRootElement(), nullptr);
    EXPECT_STREQ(doc.GetRootElement()->GetName().GetBuffer(), "Root");
    EXPECT_STREQ(doc.GetRootElement()->GetAttributeValue("version"), "2");
    // The total size equals the file's length in bytes, with no terminator counted.
    EXPECT_EQ(doc.GetTotalSize(), std::string("<Root version=\"2\"><Child/></Root>").size());
}

TEST(XMLDocFile, MissingEmptyAndBrokenFilesEmptyTheDocument) {
    TempFolder dir;
    WriteBytes(dir / "empty.xml", {});
    WriteBytes(dir / "broken.xml", Bytes("<Root><Open></Root>"));
    // The leading zero byte makes the load fail even though a well-formed element follows it.
    WriteBytes(dir / "nul.xml", {0, '<', 'a', '/', '>'});
    for (const char* name : {"missing.xml", "empty.xml", "broken.xml", "nul.xml"}) {
        SCOPED_TRACE(name);
        XMLDoc doc;
        // The document holds a tree beforehand, so finding it empty afterwards shows that the
        // failed load discarded the old content. A missing file does this too, unlike the null
        // path checked at the end.
        ASSERT_TRUE(doc.CreateFromString("<Old/>"));
        EXPECT_FALSE(doc.CreateFromFile((dir / name).c_str()));
        EXPECT_TRUE(doc.IsEmpty());
    }
    XMLDoc doc;
    ASSERT_TRUE(doc.CreateFromString("<Old/>"));
    EXPECT_FALSE(doc.CreateFromFile(nullptr));
    EXPECT_FALSE(doc.IsEmpty());  // a null path leaves the document alone
}

TEST(XMLDocFile, ReadsAFileFromARegisteredPack) {
    TempFolder dir;
    // The kernel is brought up first because the pack is registered with its file system. The data
    // folder given here is the root that pack entry names are relative to.
    KernelScope kernel(dir / "data/");
    PackTools::PackWriter writer;
    writer.AddEntry("Config/options.xml", Bytes("<Options sound=\"on\"/>"));
    ASSERT_TRUE(writer.WriteToFile(dir / "p.kvk"));
    PakFile* pack = nullptr;
    ASSERT_TRUE(Memory::Alloc(pack, true, __FILE__, __LINE__, MemoryTag::None));
    ASSERT_TRUE(pack->Open(String((dir / "p.kvk").c_str()), 0, nullptr, String(), 0));
    kernel.Files().AddPakFile(pack);
    pack->SetDirectoryEnabled(true);
    XMLDoc doc;
    // No such file was written to the disk, so the content can come from the pack alone: the path
    // below the data folder, Config/options.xml, matches the entry's name.
    ASSERT_TRUE(doc.CreateFromFile((dir / "data/Config/options.xml").c_str()));
    EXPECT_STREQ(doc.GetRootElement()->GetAttributeValue("sound"), "on");
}
