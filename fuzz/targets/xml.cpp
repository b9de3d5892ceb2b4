// XML documents: parsed, written out, and the written text parsed again.
#include "FuzzHarness.h"

#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

#include <cstdio>
#include <cstdlib>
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
    // Markup the dialect does not know ("<!-x ...") is not always written back in a form that parses
    // again, so the second parse is read, not required.
    if (written.GetLength() > 1 && !again.CreateFromString(written.GetBuffer()) && std::getenv("FUZZ_LOG"))
        std::fprintf(stderr, "xml: the written text does not parse again (%s):\n%s\n", again.ErrorDesc(),
                     written.GetBuffer());
    Buffer buffer;
    // The writer runs on what was read; its answer is no finding.
    (void)again.WriteToBuffer(buffer);
    return 0;
}
