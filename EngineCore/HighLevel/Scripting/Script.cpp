/*
 * Loads, saves and edits one Lua script held as source text and as a runnable chunk. Load derives
 * the source path from the resource name, reads the text when the kernel mode is 0, then changes
 * the path's last letter and hands it to LoadByteCode. Save writes the source back to disk.
 * RenameModel and GetFunctionName work on the source text alone, both through FindHeader, so a
 * rename leaves the loaded chunk as it was.
 */
#include "EngineCore/HighLevel/Scripting/Script.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

constexpr int kLoadSave = 3;

// The first "function " header of a source and the "." after it; false when either is missing.
bool FindHeader(const String& source, uint32_t& nameStart, uint32_t& dot) {
    if (source.IsEmpty()) return false;
    const uint32_t keyword = source.Find("function ");
    if (keyword == String::kNotFound) return false;
    // "function " has nine characters: in "function Orc.onInit()" the model name starts at 9 and
    // the dot is at 12.
    nameStart = keyword + 9;
    dot = source.Find(".", nameStart);
    return dot != String::kNotFound;
}

}  // namespace

bool Script::Create(Resource*& out) {
    out = new Script();
    if (!out) Log::Warning(0, "Not enougth memory to allocate script");
    return out != nullptr;
}

Script::Script() : Resource(kScript) { SetFlags(kSavable); }

Script::~Script() {
    m_byteCode.Empty(true);
    m_source.Empty();
}

String Script::BuildSourcePath() const {
    String folder, file;
    // A name that does not split into folder and file serves whole as the file name.
    if (!GetName().SplitPath(folder, file, false)) file = GetName();
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    return factory ? factory->BuildResourcePath(kScript, folder, file, "lua") : String();
}

bool Script::Load() {
    String path = BuildSourcePath();
    // Leaving here touches neither source nor chunk, so both keep what they held before the call.
    if (path.IsEmpty() || !FileUtils::StaysInsideFolder(GetName())) return true;
    if (Kernel::GetInstance()->GetMode() == 0) {
        File file;
        if (file.OpenForRead(path.GetBuffer(), false, "", false)) {
            const Buffer& text = file.GetBuffer();
            m_source.Empty();
            m_source.AppendCharacters(text.GetDataSize(), reinterpret_cast<const char*>(text.GetData()));
            file.Close();
        }
    }
    // "....lua" becomes "....lub".
    String chunkPath = path.Left(path.GetLength() - 1);
    chunkPath += 'b';
    LoadByteCode(chunkPath);
    return true;
}

bool Script::Save() {
    File file;
    if (!OpenFileForSave(file, 0)) {
        Log::ErrorF(kLoadSave, "Could not save script '%s'", GetName().GetBuffer());
        return false;
    }
    file.WriteData(m_source.GetBuffer(), 1, m_source.GetLength());
    if (!file.Close()) {
        Log::ErrorF(kLoadSave, "Could not save script '%s'", GetName().GetBuffer());
        return false;
    }
    // Reached only after a successful close; both failure paths leave the script marked as
    // modified.
    ClearFlags(kModified);
    return true;
}

bool Script::LoadByteCode(const String& path) {
    // Emptied first, so a failed load cannot leave the previous chunk in place.
    m_byteCode.Empty(true);
    if (const Kernel::ScriptByteCodeRef* compiled = Kernel::GetInstance()->GetScriptByteCodes().Get(GetName())) {
        // A compiled entry settles the result even when it has no bytes: the chunk stays empty,
        // the call succeeds and the file is not tried.
        return compiled->byteCount == 0 || m_byteCode.AddData(compiled->byteCount, compiled->bytes);
    }
    File file;
    if (!file.OpenForRead(path.GetBuffer(), true, "", false)) return false;
    const Buffer& bytes = file.GetBuffer();
    const bool copied = bytes.GetDataSize() == 0 || m_byteCode.AddData(bytes.GetDataSize(), bytes.GetData());
    file.Close();
    return copied;
}

bool Script::RenameModel(const String& newName) {
    uint32_t nameStart = 0, dot = 0;
    if (!FindHeader(m_source, nameStart, dot)) return false;
    // The removal must come first, because both positions were measured in the old text. With
    // "Troll", "function Orc.onInit()" loses three characters at 9 and becomes "function
    // Troll.onInit()".
    m_source.Remove(nameStart, dot - nameStart);
    m_source.Insert(newName, nameStart);
    return true;
}

bool Script::GetFunctionName(String& out) const {
    out.Empty();
    uint32_t nameStart = 0, dot = 0;
    if (!FindHeader(m_source, nameStart, dot)) return false;
    const uint32_t paren = m_source.Find("(", dot);
    if (paren == String::kNotFound) return false;
    const uint32_t space = m_source.Find(" ", dot);
    // The name stops at the first space or parenthesis, so "onInit (" also gives "onInit". Without
    // a space, this relies on kNotFound being no smaller than a real position.
    const uint32_t end = space < paren ? space : paren;
    // For "function Orc.onInit()" the dot is at 12 and the parenthesis at 19, so six characters
    // are taken from 13.
    out = m_source.Mid(dot + 1, end - dot - 1);
    return !out.IsEmpty();
}

}  // namespace EngineCore
