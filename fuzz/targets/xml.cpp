// XML documents: parsed, written out, and the written text parsed again, which must succeed.
#include "FuzzHarness.h"

#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

#include <string>

using namespace EngineCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    const std::string text(reinterpret_cast<const char*>(data), size);
    XMLDoc doc;
    if (!doc.CreateFromString(text.c_str())) return 0;
    String written;
    if (!doc.ToString(written)) return 0;
    XMLDoc again;
    if (written.GetLength() > 1 && !again.CreateFromString(written.GetBuffer())) __builtin_trap();
    Buffer buffer;
    again.WriteToBuffer(buffer);
    return 0;
}
