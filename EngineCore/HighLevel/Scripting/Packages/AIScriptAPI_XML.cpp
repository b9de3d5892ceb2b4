#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_XML.h"

#include "EngineCore/External/LUA/LUALongCall.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/HighLevel/XML/XMLAttr.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <lua5.1/lua.h>

#include <cstdio>
#include <cstring>

namespace EngineCore {

namespace {

constexpr int kXMLCategory = 102;

XMLDoc* ReadDocument(lua_State* L) { return static_cast<XMLDoc*>(ScriptPackage::ReadHandle(L, 1, Handle::kXMLDocument)); }
XMLNode* ReadElement(lua_State* L, int index = 1) {
    return static_cast<XMLNode*>(ScriptPackage::ReadHandle(L, index, Handle::kXMLElement));
}
XMLAttr* ReadAttribute(lua_State* L, int index = 1) {
    return static_cast<XMLAttr*>(ScriptPackage::ReadHandle(L, index, Handle::kXMLAttribute));
}
const char* ReadText(lua_State* L, int index) { return ScriptArguments::ReadString(L, index); }

void PushElement(lua_State* L, XMLNode* node) { ScriptPackage::PushNewHandle(L, Handle::kXMLElement, node); }
void PushAttribute(lua_State* L, XMLAttr* attribute) {
    ScriptPackage::PushNewHandle(L, Handle::kXMLAttribute, attribute);
}

// A text of a resolved item, nil for a bad handle.
void PushTextOrNil(lua_State* L, const String* text) {
    if (text) ScriptPackage::PushString(L, *text);
    else lua_pushnil(L);
}

// The document's cache file: named by a number that no other live document carries.
String CacheFileName(XMLDoc& document) {
    char name[32];
    std::snprintf(name, sizeof name, "temp/%x.xml", document.GetToken());
    return String(name);
}

int GetRootElement(lua_State* L) {
    const XMLDoc* document = ReadDocument(L);
    PushElement(L, document ? document->GetRootElement() : nullptr);
    return 1;
}

int GetElementName(lua_State* L) {
    const XMLNode* node = ReadElement(L);
    PushTextOrNil(L, node ? &node->GetName() : nullptr);
    return 1;
}

int SetElementName(lua_State* L) {
    const char* name = ReadText(L, 2);
    if (XMLNode* node = ReadElement(L)) ScriptPackage::KeepText(node->GetName(), name, "xml.setElementName");
    return 0;
}

int GetElementValue(lua_State* L) {
    const XMLNode* node = ReadElement(L);
    PushTextOrNil(L, node ? &node->GetValue() : nullptr);
    return 1;
}

int SetElementValue(lua_State* L) {
    const char* value = ReadText(L, 2);
    if (XMLNode* node = ReadElement(L)) ScriptPackage::KeepText(node->GetValue(), value, "xml.setElementValue");
    return 0;
}

int GetElementChildCount(lua_State* L) {
    const XMLNode* node = ReadElement(L);
    lua_pushnumber(L, node ? node->GetChildCount() : 0);
    return 1;
}

int GetElementChildAt(lua_State* L) {
    const XMLNode* node = ReadElement(L);
    PushElement(L, node ? node->GetChildAt(ScriptArguments::ReadU32(L, 2)) : nullptr);
    return 1;
}

int GetElementAttributeCount(lua_State* L) {
    const XMLNode* node = ReadElement(L);
    lua_pushnumber(L, node ? node->GetAttributeCount() : 0);
    return 1;
}

int GetElementAttributeAt(lua_State* L) {
    const XMLNode* node = ReadElement(L);
    PushAttribute(L, node ? node->GetAttributeAt(ScriptArguments::ReadU32(L, 2)) : nullptr);
    return 1;
}

int GetElementAttributeWithName(lua_State* L) {
    const XMLNode* node = ReadElement(L);
    PushAttribute(L, node ? node->GetAttribute(ReadText(L, 2)) : nullptr);
    return 1;
}

// Only an element parent: a top-level node's parent is the document node.
int GetElementParent(lua_State* L) {
    const XMLNode* node = ReadElement(L);
    XMLNode* parent = node ? node->GetParent() : nullptr;
    PushElement(L, parent && parent->GetKind() == XMLNode::kElement ? parent : nullptr);
    return 1;
}

int GetElementFirstChild(lua_State* L) {
    const XMLNode* node = ReadElement(L);
    PushElement(L, node ? node->GetFirstChild(nullptr) : nullptr);
    return 1;
}

int GetElementNextSibling(lua_State* L) {
    const XMLNode* node = ReadElement(L);
    PushElement(L, node ? node->GetNextSibling(nullptr) : nullptr);
    return 1;
}

int GetElementFirstChildWithName(lua_State* L) {
    const XMLNode* node = ReadElement(L);
    PushElement(L, node ? node->GetFirstChild(ReadText(L, 2)) : nullptr);
    return 1;
}

int GetElementNextSiblingWithName(lua_State* L) {
    const XMLNode* node = ReadElement(L);
    PushElement(L, node ? node->GetNextSibling(ReadText(L, 2)) : nullptr);
    return 1;
}

// The line of a new element or attribute that could not be made, its texts name and value being too long for
// the memory left (an element or attribute that is made, or refused for another reason, says nothing).
void TellNotMade(const char* function, const char* name, const char* value) {
    ScriptPackage::TellTextNotKept(function, (name ? std::strlen(name) : 0) + (value ? std::strlen(value) : 0));
}

// Nil, with TellNotMade, for an element that cannot be made: an element without a text takes every child.
int AppendElementChild(lua_State* L) {
    XMLNode* node = ReadElement(L);
    const char* name = ReadText(L, 2);
    const char* value = ReadText(L, 3);
    XMLNode* child = node ? node->AppendChild(name, value) : nullptr;
    if (node && !child && node->GetValue().IsEmpty()) TellNotMade("xml.appendElementChild", name, value);
    PushElement(L, child);
    return 1;
}

// Index 0 puts the new element first; index n puts it right after the child at n. An element without
// the child that the index names takes nothing.
int InsertElementChildAt(lua_State* L) {
    XMLNode* node = ReadElement(L);
    const uint32_t index = ScriptArguments::ReadU32(L, 2);
    const char* name = ReadText(L, 3);
    const char* value = ReadText(L, 4);
    XMLNode* place = node ? node->GetChildAt(index) : nullptr;
    XMLNode* inserted = nullptr;
    if (place) {
        XMLNode* child = XMLNode::Create(name, value);
        if (child) {
            inserted = index == 0 ? node->InsertChildBefore(place, child) : node->InsertChildAfter(place, child);
            if (!inserted) XMLNode::Destroy(child);
        }
        if (!inserted && node->GetValue().IsEmpty()) TellNotMade("xml.insertElementChildAt", name, value);
    }
    PushElement(L, inserted);
    return 1;
}

int RemoveElementChildAt(lua_State* L) {
    if (XMLNode* node = ReadElement(L)) node->RemoveChildAt(ScriptArguments::ReadU32(L, 2));
    return 0;
}

int RemoveElementChild(lua_State* L) {
    XMLNode* node = ReadElement(L);
    XMLNode* child = ReadElement(L, 2);
    if (node && child) node->RemoveChild(child);
    return 0;
}

int AppendElementAttribute(lua_State* L) {
    XMLNode* node = ReadElement(L);
    const char* name = ReadText(L, 2);
    const char* value = ReadText(L, 3);
    XMLAttr* attribute = node ? node->AddAttribute(name, value) : nullptr;
    if (node && !attribute) TellNotMade("xml.appendElementAttribute", name, value);
    PushAttribute(L, attribute);
    return 1;
}

int RemoveElementAttributeAt(lua_State* L) {
    if (XMLNode* node = ReadElement(L)) node->RemoveAttributeAt(ScriptArguments::ReadU32(L, 2));
    return 0;
}

int RemoveElementAttribute(lua_State* L) {
    XMLNode* node = ReadElement(L);
    XMLAttr* attribute = ReadAttribute(L, 2);
    if (node && attribute) node->RemoveAttribute(attribute);
    return 0;
}

int GetAttributeName(lua_State* L) {
    const XMLAttr* attribute = ReadAttribute(L);
    PushTextOrNil(L, attribute ? &attribute->GetName() : nullptr);
    return 1;
}

int SetAttributeName(lua_State* L) {
    const char* name = ReadText(L, 2);
    if (XMLAttr* attribute = ReadAttribute(L)) ScriptPackage::KeepText(attribute->GetName(), name, "xml.setAttributeName");
    return 0;
}

int GetAttributeValue(lua_State* L) {
    const XMLAttr* attribute = ReadAttribute(L);
    PushTextOrNil(L, attribute ? &attribute->GetValue() : nullptr);
    return 1;
}

int SetAttributeValue(lua_State* L) {
    const char* value = ReadText(L, 2);
    if (XMLAttr* attribute = ReadAttribute(L))
        ScriptPackage::KeepText(attribute->GetValue(), value, "xml.setAttributeValue");
    return 0;
}

// Leaves the document holding the single element "xml".
void ResetToEmptyRoot(XMLDoc& document) {
    document.Empty();
    document.AppendChild("xml", nullptr);
}

int Empty(lua_State* L) {
    if (XMLDoc* document = ReadDocument(L)) ResetToEmptyRoot(*document);
    return 0;
}

// The text of a large tree takes a while to write: the writer looks in on the stop as it goes (LUALongCall),
// and one that a stop ends gives the empty text, which the script, interrupted at its next instruction, never
// sees.
String WriteLookingInOnTheStop(lua_State* L, const XMLNode& node) {
    LUALongCall::Turns turns(L);
    DisplayOptions options;
    return node.Write(&options);
}

int ToString(lua_State* L) {
    const XMLNode* node = ReadElement(L);
    if (!node) {
        lua_pushliteral(L, "");
        return 1;
    }
    ScriptPackage::PushMadeString(L, [L, node] { return WriteLookingInOnTheStop(L, *node); });
    return 1;
}

// A parse of a long text takes long (a node's children grow by a copy of the list every 1,024): it looks in on
// the stop between its elements through the hook (LUALongCall), and a stop ends it, failed; the script is
// interrupted at its next instruction.
int CreateFromString(lua_State* L) {
    XMLDoc* document = ReadDocument(L);
    if (!document) {
        lua_pushboolean(L, false);
        return 1;
    }
    const char* text = ReadText(L, 2);
    // Each parse reports its own error: the document keeps the last one only.
    bool parsed = false;
    if (!text || !*text) {
        document->ClearError();
        document->Empty();
    } else {
        LUALongCall::Turns turns(L);
        parsed = document->CreateFromString(text, true);
    }
    // A text the heap could not take whole is not read: the document stays as it was.
    if (document->OutOfMemory())
        Log::NumberedErrorF(5, "%u more texts could not be read, not shown",
                            "xml.createFromString : not enough memory to read a text of %zu bytes", std::strlen(text));
    else if (document->IsEmpty())
        document->AppendChild("xml", nullptr);
    lua_pushboolean(L, parsed);
    return 1;
}

// Writes the document's text to its cache file and asks the client to upload that file.
int Send(lua_State* L) {
    XMLDoc* document = ReadDocument(L);
    // Read before anything is made: reading a number may raise Lua's memory error.
    const char* uri = ReadText(L, 2);
    bool sent = false;
    if (document) {
        // A stop that ends the write of the text sends nothing, nor does a text (or a name) the heap cut short.
        const Memory::RefusalWatch watch;
        const String name = CacheFileName(*document);
        Buffer text;
        Kernel* kernel = Kernel::GetInstance();
        LUALongCall::Turns turns(L);
        const bool written = document->WriteToBuffer(text) && !turns.Ended() && !watch.Refused();
        if (!written && watch.Refused()) Log::Error(kXMLCategory, "xml.send : not enough memory to write the document");
        // The cache tells its own failures, a name it could not make included.
        sent = written && kernel->WriteCacheFile(name, text) && kernel->SendCacheFile(name, ConstString(uri));
    }
    lua_pushboolean(L, sent);
    return 1;
}

// Empties the document's cache file and asks the client to download the URI into it; the document is
// loaded when getReceiveStatus sees the download complete.
int Receive(lua_State* L) {
    XMLDoc* document = ReadDocument(L);
    // Read before anything is made: reading a number may raise Lua's memory error.
    const char* uri = ReadText(L, 2);
    const char* header = lua_gettop(L) > 2 ? ReadText(L, 3) : nullptr;
    bool started = false;
    if (document) {
        const String name = CacheFileName(*document);
        Kernel* kernel = Kernel::GetInstance();
        // A new download is loaded anew when it completes.
        document->SetReceiveResult(0.0f);
        if (kernel->WriteCacheFile(name, Buffer())) {
            kernel->AddCacheFile(name, ConstString(uri), ConstString(header ? header : ""), false);
            started = true;
        }
    }
    lua_pushboolean(L, started);
    return 1;
}

int GetSendStatus(lua_State* L) {
    XMLDoc* document = ReadDocument(L);
    lua_pushnumber(L, document ? Kernel::GetInstance()->GetCacheFileSendStatus(CacheFileName(*document)) : -1.0f);
    return 1;
}

// Loads the document from its received cache file: 1, or -3 (logged) when that fails.
float LoadReceived(XMLDoc& document, const String& name) {
    // The client rewrites the file on every download: read it afresh, never from the file cache.
    if (FileManager* files = Kernel::GetInstance()->GetFileManager()) files->InvalidateCachedFile(name);
    document.ClearError();
    if (document.CreateFromFile(name.GetBuffer())) return 1.0f;
    if (document.OutOfMemory()) Log::Error(kXMLCategory, "Parse XML failed : not enough memory");
    else if (document.Error()) Log::ErrorF(kXMLCategory, "Parse XML failed : %s", document.ErrorDesc());
    else Log::Error(kXMLCategory, "Parse XML failed : unknown error");
    return -3.0f;
}

// A complete download is loaded into the document once, by the first call that sees it complete: a script
// that polls every frame does not parse a large document again each time, nor undo its own changes to it.
// Later calls answer what that load gave (1, or -3 when it failed) until another download completes. The parse
// of a large download looks in on the stop as it goes (LUALongCall); one that a stop ends has failed.
int GetReceiveStatus(lua_State* L) {
    XMLDoc* document = ReadDocument(L);
    if (!document) {
        lua_pushnumber(L, -1);
        return 1;
    }
    const String name = CacheFileName(*document);
    const float status = Kernel::GetInstance()->GetCacheFileStatus(name);
    if (status != 1.0f) {
        document->SetReceiveResult(0.0f);
        lua_pushnumber(L, status);
        return 1;
    }
    if (document->GetReceiveResult() == 0.0f) {
        LUALongCall::Turns turns(L);
        document->SetReceiveResult(LoadReceived(*document, name));
    }
    lua_pushnumber(L, document->GetReceiveResult());
    return 1;
}


const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("getRootElement", GetRootElement, "hXMLElement", "hXML"),
    SCRIPT_ENTRY("getElementName", GetElementName, "sName", "hXMLElement"),
    SCRIPT_ENTRY("setElementName", SetElementName, "", "hXMLElement, sName"),
    SCRIPT_ENTRY("getElementValue", GetElementValue, "sValue", "hXMLElement"),
    SCRIPT_ENTRY("setElementValue", SetElementValue, "", "hXMLElement, sValue"),
    SCRIPT_ENTRY("getElementChildCount", GetElementChildCount, "nCount", "hXMLElement"),
    SCRIPT_ENTRY("getElementChildAt", GetElementChildAt, "hXMLElement", "hXMLElement, nChild"),
    SCRIPT_ENTRY("getElementAttributeCount", GetElementAttributeCount, "nCount", "hXMLElement"),
    SCRIPT_ENTRY("getElementAttributeAt", GetElementAttributeAt, "hXMLAttribute", "hXMLElement, nAttribute"),
    SCRIPT_ENTRY("getElementAttributeWithName", GetElementAttributeWithName, "hXMLAttribute", "hXMLElement, sName"),
    SCRIPT_ENTRY("getElementParent", GetElementParent, "hXMLElement", "hXMLElement"),
    SCRIPT_ENTRY("getElementFirstChild", GetElementFirstChild, "hXMLElement", "hXMLElement"),
    SCRIPT_ENTRY("getElementNextSibling", GetElementNextSibling, "hXMLElement", "hXMLElement"),
    SCRIPT_ENTRY("getElementFirstChildWithName", GetElementFirstChildWithName, "hXMLElement", "hXMLElement, sName"),
    SCRIPT_ENTRY("getElementNextSiblingWithName", GetElementNextSiblingWithName, "hXMLElement", "hXMLElement, sName"),
    SCRIPT_ENTRY("appendElementChild", AppendElementChild, "hXMLElement", "hXMLElement, sName, sValue"),
    SCRIPT_ENTRY("insertElementChildAt", InsertElementChildAt, "hXMLElement", "hXMLElement, nIndex, sName, sValue"),
    SCRIPT_ENTRY("removeElementChildAt", RemoveElementChildAt, "", "hXMLElement, nIndex"),
    SCRIPT_ENTRY("removeElementChild", RemoveElementChild, "", "hXMLElement, hChild"),
    SCRIPT_ENTRY("appendElementAttribute", AppendElementAttribute, "hXMLAttribute", "hXMLElement, sName, sValue"),
    SCRIPT_ENTRY("removeElementAttributeAt", RemoveElementAttributeAt, "", "hXMLElement, nIndex"),
    SCRIPT_ENTRY("removeElementAttribute", RemoveElementAttribute, "", "hXMLElement, hAttribute"),
    SCRIPT_ENTRY("getAttributeName", GetAttributeName, "sName", "hXMLAttribute"),
    SCRIPT_ENTRY("setAttributeName", SetAttributeName, "", "hXMLAttribute, sName"),
    SCRIPT_ENTRY("getAttributeValue", GetAttributeValue, "sValue", "hXMLAttribute"),
    SCRIPT_ENTRY("setAttributeValue", SetAttributeValue, "", "hXMLAttribute, sValue"),
    SCRIPT_ENTRY("empty", Empty, "", "hXML"),
    SCRIPT_ENTRY("toString", ToString, "sValue", "hXMLElement"),
    SCRIPT_ENTRY("createFromString", CreateFromString, "bOK", "hXML, sValue"),
    SCRIPT_ENTRY("send", Send, "bOK", "hXML, sURI"),
    SCRIPT_ENTRY("receive", Receive, "bOK", "hXML, sURI, sOptionalHeader"),
    SCRIPT_ENTRY("getSendStatus", GetSendStatus, "nStatus", "hXML"),
    SCRIPT_ENTRY("getReceiveStatus", GetReceiveStatus, "nStatus", "hXML"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};


}  // namespace

AIScriptAPI_XML::AIScriptAPI_XML() : ScriptPackage("xml", s_functions, 33, nullptr, 0) {}

AIScriptAPI_XML& AIScriptAPI_XML::GetInstance() {
    static AIScriptAPI_XML instance;
    return instance;
}

}  // namespace EngineCore
