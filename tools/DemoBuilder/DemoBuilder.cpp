#include "tools/DemoBuilder/DemoBuilder.h"

#include "EngineCore/HighLevel/AI/AIHandler.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "tools/PackWriter/PackWriter.h"

#include <cstdint>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <vector>

namespace DemoTools {

namespace {

void U32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Str(std::vector<uint8_t>& out, const std::string& s) {
    U32(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

std::vector<uint8_t> GameFile(const std::string& userModel) {
    std::vector<uint8_t> out;
    Str(out, "RbX");
    out.push_back(11);
    U32(out, 1);
    Str(out, userModel);
    Str(out, "");
    Str(out, "");
    U32(out, 0);  // scenes
    U32(out, 0);  // resource references
    U32(out, 0);  // file references
    U32(out, 4);  // initial environment chunk: its count
    U32(out, 0);
    U32(out, 2);  // string list chunk: reserved byte and count
    out.insert(out.end(), {0, 0});
    U32(out, 0);  // network id
    return out;
}

namespace {

// The model file as the engine writes it, from a scratch data folder.
bool ModelFile(const char* name, const std::vector<const char*>& handlers, std::vector<uint8_t>& out,
               std::string& error) {
    namespace fs = std::filesystem;
    const fs::path scratch = fs::temp_directory_path() / ("oru-demo-" + std::to_string(::getpid()));
    fs::create_directories(scratch / "Resources/AIModels");
    EngineCore::Kernel* kernel = EngineCore::Kernel::GetInstance();
    if (kernel->IsInitialized()) {
        error = "the engine is already running";
        return false;
    }
    kernel->Init(1);
    kernel->SetBasePath(EngineCore::String((scratch.string() + "/").c_str()));
    bool saved = false;
    if (EngineCore::ResourceFactory* resources = kernel->GetResourceFactory()) {
        auto* model = static_cast<EngineCore::AIModel*>(
            resources->CreateNamedResource(EngineCore::Resource::kAIModel, EngineCore::String(name), false));
        if (model) {
            for (const char* handler : handlers) model->GetHandlers().AddEmpty(EngineCore::String(handler));
            saved = model->Save();
            model->Release();
        }
    }
    kernel->SetBasePath(EngineCore::String(""));
    kernel->Shutdown();
    std::ifstream in(scratch / "Resources/AIModels" / (std::string(name) + ".aim"), std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    if (!saved || out.empty()) {
        error = std::string("the model ") + name + " could not be written";
        return false;
    }
    return true;
}

}  // namespace

bool BuildDemoPack(const std::string& scriptsFolder, const std::string& packPath, std::string& error) {
    std::vector<uint8_t> model;
    if (!ModelFile("Demo", {"onInit", "onEnterFrame", "onTick"}, model, error)) return false;
    PackTools::PackWriter writer;
    if (!writer.AddFolder(scriptsFolder, {})) {
        error = "cannot read the demo folder " + scriptsFolder;
        return false;
    }
    if (!writer.AddEntry("Resources/AIModels/Demo.aim", model) || !writer.AddEntry("Games/Demo.gam", GameFile("Demo"))) {
        error = "cannot add the demo's entries";
        return false;
    }
    return writer.WriteToFile(packPath, &error);
}

}  // namespace DemoTools
