// Objects: one object chunk with its attribute blocks, controllers (dynamics, navigation...) and children;
// an object that loads runs a few frames in a scene (its sfx block may name the harness's trail and
// particle systems), then is written back and read again.
#include "FuzzHarness.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartGraphics();
    Fuzz::MakeSfxResources();
    ObjectFactory* objects = Kernel::GetInstance()->GetObjectFactory();
    Buffer written;
    {
        Fuzz::Serve serve(data, size, ".obj");
        File file;
        if (!file.OpenForRead((Fuzz::FreshName("in") + ".obj").GetBuffer(), true, "", false)) return 0;
        Object* object = objects->CreateObject(0, 0);
        if (!object) return 0;
        if (object->Load(file)) {
            Fuzz::RunInScene(object, 4);
            File out;
            out.OpenForWrite((Fuzz::ScratchFolder() + "unused.obj").c_str(), true);
            // What is written is read again below; whether the save answers true is no finding.
            (void)object->Save(out);
            written = out.GetBuffer();
            out.GetBuffer().Empty(true);
        }
        object->Release();
    }
    if (written.IsEmpty()) return 0;
    Fuzz::Serve serve(written.GetData(), written.GetDataSize(), ".obj");
    File file;
    if (!file.OpenForRead((Fuzz::FreshName("again") + ".obj").GetBuffer(), true, "", false)) return 0;
    Object* again = objects->CreateObject(0, 0);
    if (again) {
        again->Load(file);
        again->Release();
    }
    return 0;
}
