/*
 * Generates one wrapper per driver entry point, each adding to shared totals before forwarding its
 * call, and swaps the table of wrappers in and out. The totals belong to the file, not the object,
 * so all counters share one measurement.
 */
#include "GLCallCounter.h"

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFunctions.h"

namespace Bench {

namespace {

using EngineCore::GLESFunctions;

uint64_t g_calls = 0;
uint64_t g_draws = 0;
bool g_started = false;

// Names come without the gl prefix; a name shorter than four letters fails at its terminator,
// before any read past it.
constexpr bool IsDraw(const char* name) { return name[0] == 'D' && name[1] == 'r' && name[2] == 'a' && name[3] == 'w'; }

#define COUNTING_ENTRY(ret, name, params, args)        \
    ret GL_APIENTRY Count##name params {                 \
        ++g_calls;                                       \
        if (IsDraw(#name)) ++g_draws;                    \
        return GLESFunctions::System().name args;       \
    }
// Forwarding goes through System(), not the installed table, which would lead back into the
// wrapper.
ENGINE_GLES_FUNCTIONS(COUNTING_ENTRY)
#undef COUNTING_ENTRY

const GLESFunctions kCountingFunctions = {
#define COUNTING_POINTER(ret, name, params, args) &Count##name,
    ENGINE_GLES_FUNCTIONS(COUNTING_POINTER)
#undef COUNTING_POINTER
};

}  // namespace

void GLCallCounter::Start() {
    g_calls = g_draws = 0;
    g_started = true;
    GLESFunctions::Install(&kCountingFunctions);
}

void GLCallCounter::Stop() {
    // The destructor also stops, so without a start the installed table must stay untouched.
    if (!g_started) return;
    GLESFunctions::Install(nullptr);
    g_started = false;
}

uint64_t GLCallCounter::Calls() const { return g_calls; }
uint64_t GLCallCounter::Draws() const { return g_draws; }
double GLCallCounter::CallsPerDraw() const { return g_draws ? static_cast<double>(g_calls) / static_cast<double>(g_draws) : 0.0; }

}  // namespace Bench
