/*
 * Expands one list of entry points twice: into wrappers, then into a table of their addresses that
 * Start installs. Each wrapper passes its call's text to the recorder in gActive, then forwards
 * the call.
 */
#include "GLCallRecorder.h"

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFunctions.h"

namespace TestSupport {

using EngineCore::GLESFunctions;

namespace {

GLCallRecorder* gActive = nullptr;

// args brings its own parentheses, so the same text serves as the argument list of both Formatter
// and the real function.
#define RECORDING_ENTRY(ret, name, params, args)                                 \
    ret GL_APIENTRY Record##name params {                                        \
        GLCallRecorder::Note(GLCallRecorder::Formatter{"gl" #name} args);         \
        return GLESFunctions::System().name args;                                \
    }
ENGINE_GLES_FUNCTIONS(RECORDING_ENTRY)
#undef RECORDING_ENTRY

const GLESFunctions kRecordingFunctions = {
#define RECORDING_POINTER(ret, name, params, args) &Record##name,
    ENGINE_GLES_FUNCTIONS(RECORDING_POINTER)
#undef RECORDING_POINTER
};

}  // namespace

void GLCallRecorder::Start() {
    mCalls.clear();
    gActive = this;
    GLESFunctions::Install(&kRecordingFunctions);
}

void GLCallRecorder::Stop() {
    // If another recorder has started since, the table now serves that one, so stopping or
    // destroying this one must leave it installed.
    if (gActive != this) return;
    GLESFunctions::Install(nullptr);
    gActive = nullptr;
}

void GLCallRecorder::Note(std::string call) {
    if (gActive) gActive->mCalls.push_back(std::move(call));
}

std::vector<std::string> GLCallRecorder::CallsNamed(std::initializer_list<const char*> names) const {
    std::vector<std::string> out;
    for (const std::string& call : mCalls) {
        for (const char* name : names) {
            // The bracket makes the whole name match: "glFog(" does not pick up "glFogx(...)".
            const std::string prefix = std::string(name) + "(";
            if (call.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(call);
                break;
            }
        }
    }
    return out;
}

}  // namespace TestSupport
