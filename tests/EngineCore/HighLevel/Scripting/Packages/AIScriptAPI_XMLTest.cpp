// The xml package over real documents: walking and editing the tree through element and attribute
// handles, text in and out, and the exchange through the document's cache file with the client's hooks
// (a test client that keeps the cache files on disk).

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "support/LogCapture.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

class XMLPackage : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        TestSupport::ScriptPackageFixture::SetUp();
        ASSERT_TRUE(document.CreateFromString("<root a=\"1\"><one/><two>text</two><three/></root>"));
        SetHandle("doc", Handle::kXMLDocument, &document);
        ASSERT_TRUE(Run("root = xml.getRootElement(doc)"));
    }

    // The document's text without layout.
    std::string Flat() {
        DisplayOptions options;
        options.indent = false;
        return document.Write(&options).GetBuffer();
    }

    XMLDoc document;
};

TEST_F(XMLPackage, ReadingTheTree) {
    EXPECT_EQ(Text("xml.getElementName(root)"), "root");
    EXPECT_EQ(Number("xml.getElementChildCount(root)"), 3);
    EXPECT_EQ(Text("xml.getElementName(xml.getElementChildAt(root, 1))"), "two");
    EXPECT_EQ(Text("xml.getElementValue(xml.getElementChildAt(root, 1))"), "text");
    EXPECT_EQ(Text("xml.getElementValue(xml.getElementChildAt(root, 0))"), "");
    EXPECT_EQ(Value("xml.getElementValue(nil)").Describe(), "nil");
    EXPECT_EQ(Value("xml.getElementChildAt(root, 3)").Describe(), "nil");
    EXPECT_EQ(Text("xml.getElementName(xml.getElementNextSibling(xml.getElementFirstChild(root)))"), "two");
    EXPECT_EQ(Text("xml.getElementName(xml.getElementFirstChildWithName(root, 'three'))"), "three");
    EXPECT_EQ(Value("xml.getElementFirstChildWithName(root, 'four')").Describe(), "nil");
    EXPECT_EQ(Value("xml.getElementParent(root)").Describe(), "nil");
    EXPECT_EQ(Text("xml.getElementName(xml.getElementParent(xml.getElementChildAt(root, 2)))"), "root");
    EXPECT_EQ(Text("xml.getAttributeValue(xml.getElementAttributeWithName(root, 'a'))"), "1");
    EXPECT_EQ(Number("xml.getElementAttributeCount(root)"), 1);
    // The same element twice gives two handles.
    EXPECT_EQ(Value("xml.getRootElement(doc) ~= xml.getRootElement(doc)").Describe(), "true");
    // A document handle is not an element handle.
    EXPECT_EQ(Value("xml.getElementName(doc)").Describe(), "nil");
}

TEST_F(XMLPackage, InsertingAndRemovingChildrenKeepsSiblingsInStep) {
    ASSERT_TRUE(Run("first = xml.getElementChildAt(root, 0)"));
    EXPECT_EQ(Text("xml.getElementName(xml.insertElementChildAt(root, 0, 'zero', nil))"), "zero");
    EXPECT_EQ(Text("xml.getElementName(xml.getElementNextSibling(first))"), "two");
    EXPECT_EQ(Text("xml.getElementName(xml.insertElementChildAt(root, 1, 'after', 'v'))"), "after");
    EXPECT_EQ(Flat(), "<root a=\"1\" ><zero/><one/><after>v</after><two>text</two><three/></root>");
    // An index equal to the child count, and an element without children, take nothing.
    EXPECT_EQ(Value("xml.insertElementChildAt(root, 5, 'x')").Describe(), "nil");
    EXPECT_EQ(Value("xml.insertElementChildAt(first, 0, 'x')").Describe(), "nil");
    ASSERT_TRUE(Run("xml.removeElementChildAt(root, 2) xml.removeElementChildAt(root, 4)"));
    EXPECT_EQ(Text("xml.getElementName(xml.getElementNextSibling(first))"), "two");
    ASSERT_TRUE(Run("xml.removeElementChild(root, first) xml.removeElementChild(root, root)"));
    EXPECT_EQ(Flat(), "<root a=\"1\" ><zero/><two>text</two><three/></root>");
    // An element with text takes no child.
    EXPECT_EQ(Value("xml.appendElementChild(xml.getElementChildAt(root, 1), 'c')").Describe(), "nil");
    EXPECT_EQ(Text("xml.getElementName(xml.appendElementChild(root, 'last', 'x'))"), "last");
}

TEST_F(XMLPackage, EditingNamesValuesAndAttributes) {
    ASSERT_TRUE(Run("xml.setElementName(root, 'top') xml.setElementValue(xml.getElementChildAt(root, 0), 'v')"));
    ASSERT_TRUE(Run("a = xml.appendElementAttribute(root, 'b', '2') xml.appendElementAttribute(root, 'b', '3')"));
    EXPECT_EQ(Text("xml.getAttributeValue(xml.getElementAttributeWithName(root, 'b'))"), "2");
    ASSERT_TRUE(Run("xml.setAttributeName(a, 'c') xml.setAttributeValue(a, '<&>')"));
    EXPECT_EQ(Text("xml.getAttributeName(xml.getElementAttributeAt(root, 1))"), "c");
    ASSERT_TRUE(Run("xml.removeElementAttributeAt(root, 0) xml.removeElementAttributeAt(root, 9)"));
    EXPECT_EQ(Flat(), "<top c=\"&lt;&amp;&gt;\" b=\"3\" ><one>v</one><two>text</two><three/></top>");
    ASSERT_TRUE(Run("xml.removeElementAttribute(root, a)"));
    EXPECT_EQ(Number("xml.getElementAttributeCount(root)"), 1);
    // Written with the default layout: each node on a new line.
    EXPECT_EQ(Text("xml.toString(xml.getElementChildAt(root, 1))"), "\r\n<two>text</two>");
    EXPECT_EQ(Text("xml.toString(nil)"), "");
}

TEST_F(XMLPackage, CreateFromStringAndEmptyLeaveARootElement) {
    EXPECT_EQ(Value("xml.createFromString(doc, '<a><b/></a>')").Describe(), "true");
    EXPECT_EQ(Text("xml.getElementName(xml.getRootElement(doc))"), "a");
    EXPECT_EQ(Value("xml.createFromString(doc, '<a><b></a>')").Describe(), "false");
    EXPECT_EQ(Flat(), "<xml/>");
    // A later good text parses and writes again.
    EXPECT_EQ(Value("xml.createFromString(doc, '<c/>')").Describe(), "true");
    Buffer text;
    EXPECT_TRUE(document.WriteToBuffer(text));
    ASSERT_TRUE(Run("xml.empty(doc)"));
    EXPECT_EQ(Flat(), "<xml/>");
    EXPECT_EQ(Value("xml.createFromString(nil, '<a/>')").Describe(), "false");
}

// A client that keeps cache files under a scratch folder and completes transfers when the test says so.
struct TestClient {
    std::string folder;
    std::vector<std::string> calls;
    std::string download;  // what a download brings
    float status = 0.25f;
};
TestClient* s_client = nullptr;

class XMLExchange : public XMLPackage {
protected:
    void SetUp() override {
        XMLPackage::SetUp();
        client.folder = ::testing::TempDir() + "xml_exchange_" + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(client.folder + "temp");
        previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(client.folder);  // cache names read as paths from here
        s_client = &client;
        Kernel* kernel = Kernel::GetInstance();
        kernel->SetCacheWriteFileCallback(
            [](const String& path, const Buffer& bytes, void*) {
                s_client->calls.push_back(std::string("write ") + path.GetBuffer() + " " +
                                          std::to_string(bytes.GetDataSize()));
                std::ofstream(s_client->folder + path.GetBuffer(), std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetDataSize());
                return true;
            },
            nullptr);
        kernel->SetCacheSendFileCallback(
            [](const String& path, const String& uri, void*) {
                s_client->calls.push_back(std::string("send ") + path.GetBuffer() + " " + uri.GetBuffer());
                return true;
            },
            nullptr);
        kernel->SetCacheAddFileCallback(
            [](const String& path, const String& uri, const String& header, uint32_t, void*) {
                s_client->calls.push_back(std::string("add ") + path.GetBuffer() + " " + uri.GetBuffer() + " [" +
                                          header.GetBuffer() + "]");
                std::ofstream(s_client->folder + path.GetBuffer()) << s_client->download;
            },
            nullptr);
        kernel->SetCacheGetFileStatusCallback([](const String&, void*) { return s_client->status; }, nullptr);
        kernel->SetCacheGetFileSendStatusCallback([](const String&, void*) { return 0.5f; }, nullptr);
    }
    void TearDown() override {
        Kernel* kernel = Kernel::GetInstance();
        kernel->SetCacheWriteFileCallback(nullptr, nullptr);
        kernel->SetCacheSendFileCallback(nullptr, nullptr);
        kernel->SetCacheAddFileCallback(nullptr, nullptr);
        kernel->SetCacheGetFileStatusCallback(nullptr, nullptr);
        kernel->SetCacheGetFileSendStatusCallback(nullptr, nullptr);
        s_client = nullptr;
        std::filesystem::current_path(previousFolder);
        std::filesystem::remove_all(client.folder);
        XMLPackage::TearDown();
    }

    std::string CacheName() {
        char name[32];
        std::snprintf(name, sizeof name, "temp/%x.xml", document.GetToken());
        return name;
    }

    TestClient client;
    std::filesystem::path previousFolder;
};

TEST_F(XMLExchange, SendWritesTheDocumentToItsCacheFileAndUploadsIt) {
    EXPECT_EQ(Value("xml.send(doc, 'http://h/up')").Describe(), "true");
    const std::string name = CacheName();
    std::stringstream written;
    written << std::ifstream(client.folder + name).rdbuf();
    Buffer expected;
    ASSERT_TRUE(document.WriteToBuffer(expected));
    EXPECT_EQ(written.str(), std::string(reinterpret_cast<const char*>(expected.GetData()), expected.GetDataSize()));
    EXPECT_EQ(client.calls, (std::vector<std::string>{"write " + name + " " + std::to_string(expected.GetDataSize()),
                                                      "send " + name + " http://h/up"}));
    EXPECT_EQ(Number("xml.getSendStatus(doc)"), 0.5);
    EXPECT_EQ(Number("xml.getSendStatus(nil)"), -1);

    // Two documents alive together use two cache files.
    XMLDoc other;
    SetHandle("other", Handle::kXMLDocument, &other);
    ASSERT_TRUE(Run("xml.send(other, 'http://h/up')"));
    EXPECT_NE(client.calls.back(), "send " + name + " http://h/up");
}

// A document left by a parse that failed has no text to send: the send answers false and nothing is written
// or sent (an empty file went out and the send answered true).
TEST_F(XMLExchange, ADocumentThatFailedToParseIsNotSent) {
    client.download = "<reply><b></reply>";
    ASSERT_TRUE(Run("xml.receive(doc, 'http://h/get')"));
    client.status = 1.0f;
    {
        TestSupport::LogCapture log;
        ASSERT_EQ(Number("xml.getReceiveStatus(doc)"), -3);
    }
    const size_t calls = client.calls.size();
    EXPECT_EQ(Value("xml.send(doc, 'http://h/up')").Describe(), "false");
    EXPECT_EQ(client.calls.size(), calls);
}

TEST_F(XMLExchange, ReceiveLoadsTheDocumentOnceTheDownloadIsComplete) {
    client.download = "<reply ok=\"1\"/>";
    EXPECT_EQ(Value("xml.receive(doc, 'http://h/get', 'X-Key: v')").Describe(), "true");
    const std::string name = CacheName();
    EXPECT_EQ(client.calls,
              (std::vector<std::string>{"write " + name + " 0", "add " + name + " http://h/get [X-Key: v]"}));
    EXPECT_EQ(Number("xml.getReceiveStatus(doc)"), 0.25);
    EXPECT_EQ(Text("xml.getElementName(xml.getRootElement(doc))"), "root");  // untouched while running
    client.status = 1.0f;
    EXPECT_EQ(Number("xml.getReceiveStatus(doc)"), 1);
    EXPECT_EQ(Text("xml.getElementName(xml.getRootElement(doc))"), "reply");

    // A reply that does not parse: -3, the parser's complaint, an empty document.
    client.download = "<reply><b></reply>";
    ASSERT_TRUE(Run("xml.receive(doc, 'http://h/get')"));
    EXPECT_EQ(client.calls.back(), "add " + name + " http://h/get []");
    TestSupport::LogCapture log;
    EXPECT_EQ(Number("xml.getReceiveStatus(doc)"), -3);
    ASSERT_EQ(log.CountLevel('E'), 1u);
    EXPECT_EQ(log.Lines()[0].category, 102);
    EXPECT_EQ(log.Lines()[0].text.rfind("Parse XML failed : ", 0), 0u);
    EXPECT_TRUE(document.IsEmpty());
    EXPECT_EQ(Number("xml.getReceiveStatus(nil)"), -1);
}

// A script polls getReceiveStatus every frame: the received file is parsed by the first poll that sees the
// download complete and never again for that download, so the script's own changes stay and a large
// document costs one parse, not one per frame.
TEST_F(XMLExchange, AReceivedDocumentIsLoadedOnceWhenItArrives) {
    const std::string file = client.folder + CacheName();
    client.download = "<reply/>";
    ASSERT_TRUE(Run("xml.receive(doc, 'http://h/get')"));
    client.status = 1.0f;
    EXPECT_EQ(Number("xml.getReceiveStatus(doc)"), 1);
    ASSERT_TRUE(Run("xml.setElementName(xml.getRootElement(doc), 'mine')"));
    std::ofstream(file) << "<rewritten/>";
    for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(Number("xml.getReceiveStatus(doc)"), 1) << poll;
    EXPECT_EQ(Text("xml.getElementName(xml.getRootElement(doc))"), "mine");

    // A download that completes again (the status left 1 in between) is loaded again, once.
    client.status = 0.5f;
    EXPECT_EQ(Number("xml.getReceiveStatus(doc)"), 0.5);
    client.status = 1.0f;
    EXPECT_EQ(Number("xml.getReceiveStatus(doc)"), 1);
    EXPECT_EQ(Text("xml.getElementName(xml.getRootElement(doc))"), "rewritten");

    // A reply that does not parse is told once and answered -3 until the next receive.
    client.download = "<reply><b></reply>";
    ASSERT_TRUE(Run("xml.receive(doc, 'http://h/get')"));
    {
        TestSupport::LogCapture log;
        for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(Number("xml.getReceiveStatus(doc)"), -3) << poll;
        EXPECT_EQ(log.CountLevel('E'), 1u);
    }
    client.download = "<next/>";
    ASSERT_TRUE(Run("xml.receive(doc, 'http://h/get')"));
    EXPECT_EQ(Number("xml.getReceiveStatus(doc)"), 1);
    EXPECT_EQ(Text("xml.getElementName(xml.getRootElement(doc))"), "next");
}

TEST_F(XMLPackage, WithoutTheCacheSystemTheExchangeFails) {
    EXPECT_EQ(Value("xml.send(doc, 'http://h/up')").Describe(), "false");
    EXPECT_EQ(Value("xml.receive(doc, 'http://h/get')").Describe(), "false");
    TestSupport::LogCapture log;
    EXPECT_EQ(Number("xml.getReceiveStatus(doc)"), -1);
    EXPECT_EQ(Number("xml.getSendStatus(doc)"), -1);
    EXPECT_EQ(log.Count('E', "Cache system not available..."), 2u);
}

}  // namespace
