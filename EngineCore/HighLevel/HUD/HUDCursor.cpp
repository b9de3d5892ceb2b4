/*
 * Turns a cursor's name into its file path and answers the create, load and save calls of a
 * resource. Save is the one that opens a file: it refuses a bad name first, then opens and closes
 * the file at that path.
 */
#include "EngineCore/HighLevel/HUD/HUDCursor.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {

namespace {

// base path + "Resources/" + "Cursors/" + name + ".cur"
String CursorPath(const String& name) {
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    if (!factory) return String();
    return factory->BuildResourcePath(Resource::kHUDCursor, String(), name, nullptr);
}

}  // namespace

bool HUDCursor::Create(Resource*& out) {
    out = new HUDCursor();
    if (!out) Log::Warning(0, "Not enougth memory to allocate HUDCursor");
    return out != nullptr;
}

bool HUDCursor::Load() {
    CursorPath(GetName());
    return false;
}

bool HUDCursor::Save() {
    const Memory::RefusalWatch naming;
    // Built before the name is checked, because both error messages print it.
    const String path = CursorPath(GetName());
    // Cursor names become paths: they stay inside the resources folder like every resource name.
    if (!ResourceFactory::CheckName(GetName())) {
        Log::ErrorF(0, "Counld not save HUDCursor '%s'", path.GetBuffer());
        return false;
    }
    File file;
    // Nothing is written between open and close, so the file stays empty; the answer of Close
    // alone decides what Save returns.
    file.OpenForWrite(path.GetBuffer(), true, 0x100000, &naming);
    if (!file.Close()) {
        Log::ErrorF(0, "Counld not save HUDCursor '%s'", path.GetBuffer());
        return false;
    }
    return true;
}

}  // namespace EngineCore
