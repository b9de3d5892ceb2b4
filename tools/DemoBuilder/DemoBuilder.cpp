#include "tools/DemoBuilder/DemoBuilder.h"

#include "EngineCore/HighLevel/AI/AIHandler.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "tools/PackWriter/PackWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

std::vector<uint8_t> GameFile(const std::vector<std::string>& userModels) {
    std::vector<uint8_t> out;
    Str(out, "RbX");
    out.push_back(11);
    U32(out, static_cast<uint32_t>(userModels.size()));
    for (const std::string& model : userModels) Str(out, model);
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

std::vector<uint8_t> GameFile(const std::string& userModel) { return GameFile(std::vector<std::string>{userModel}); }

bool AddScriptName(const std::string& scriptName, GameContent& content) {
    struct Form {
        const char* marker;
        std::set<std::string> ModelContent::*names;
    };
    static const Form kForms[] = {{"_Handler_", &ModelContent::handlers},
                                  {"_State_", &ModelContent::states},
                                  {"_Function_", &ModelContent::functions}};
    // The first marker decides: a model's name may hold underscores, a handler's too.
    size_t at = std::string::npos;
    const Form* form = nullptr;
    for (const Form& f : kForms) {
        const size_t found = scriptName.find(f.marker);
        if (found != std::string::npos && (at == std::string::npos || found < at)) {
            at = found;
            form = &f;
        }
    }
    if (!form || at == 0) return false;
    const std::string model = scriptName.substr(0, at);
    std::string name = scriptName.substr(at + std::strlen(form->marker));
    if (form->names == &ModelContent::states) {
        const size_t last = name.rfind('_');
        if (last == std::string::npos) return false;
        const std::string part = name.substr(last + 1);
        if (part != "onEnter" && part != "onLoop" && part != "onLeave") return false;
        name = name.substr(0, last);
    }
    if (name.empty() || model.find('/') != std::string::npos) return false;
    (content.models[model].*(form->names)).insert(name);
    return true;
}

bool ScanContent(const std::string& contentFolder, GameContent& content, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path scripts = fs::path(contentFolder) / "Resources/Scripts";
    std::error_code failure;
    fs::directory_iterator entries(scripts, failure);
    if (failure) {
        error = "no scripts folder " + scripts.string() + ": " + failure.message();
        return false;
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : entries) {
        if (entry.is_regular_file(failure) && entry.path().extension() == ".lub")
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (!AddScriptName(name, content)) content.unnamed.push_back(name + ".lub");
    return true;
}

namespace {

// The model files as the engine writes them, from a scratch data folder.
bool ModelFiles(const GameContent& content, std::map<std::string, std::vector<uint8_t>>& out, std::string& error) {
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
    EngineCore::ResourceFactory* resources = kernel->GetResourceFactory();
    for (const auto& [name, parts] : content.models) {
        auto* model = resources ? static_cast<EngineCore::AIModel*>(resources->CreateNamedResource(
                                      EngineCore::Resource::kAIModel, EngineCore::String(name.c_str()), false))
                                : nullptr;
        bool saved = false;
        if (model) {
            for (const std::string& handler : parts.handlers) {
                const EngineCore::String key(handler.c_str());
                if (!model->GetHandlers().AddEmpty(key)) continue;
                if (EngineCore::AIModel::IsCustomHandlerName(key))
                    model->GetHandlers().Get(key)->flags = EngineCore::AIHandler::kFlagCustom;
            }
            for (const std::string& state : parts.states) model->GetStates().AddEmpty(EngineCore::String(state.c_str()));
            for (const std::string& function : parts.functions)
                model->GetFunctions().AddEmpty(EngineCore::String(function.c_str()));
            saved = model->Save();
            model->Release();
        }
        std::ifstream in(scratch / "Resources/AIModels" / (name + ".aim"), std::ios::binary);
        std::vector<uint8_t>& bytes = out[name];
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!saved || bytes.empty()) {
            error = "the model " + name + " could not be written";
            break;
        }
    }
    kernel->SetBasePath(EngineCore::String(""));
    kernel->Shutdown();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return error.empty();
}

}  // namespace

bool BuildGamePack(const std::string& contentFolder, const std::string& packPath, const std::string& gameName,
                   std::vector<std::string>& skipped, std::string& error) {
    GameContent content;
    if (!ScanContent(contentFolder, content, error)) return false;
    skipped = content.unnamed;
    if (content.models.empty()) {
        error = "no AI model in " + contentFolder + "/Resources/Scripts (scripts are named <Model>_Handler_<name>.lub)";
        return false;
    }
    std::map<std::string, std::vector<uint8_t>> models;
    if (!ModelFiles(content, models, error)) return false;
    PackTools::PackWriter writer;
    if (!writer.AddFolder(contentFolder, {})) {
        error = "cannot read the content folder " + contentFolder;
        return false;
    }
    std::vector<std::string> userModels;
    for (const auto& [name, bytes] : models) {
        userModels.push_back(name);
        if (!writer.AddEntry("Resources/AIModels/" + name + ".aim", bytes)) {
            error = "cannot add the model " + name;
            return false;
        }
    }
    if (!writer.AddEntry("Games/" + gameName + ".gam", GameFile(userModels))) {
        error = "cannot add the game file of " + gameName;
        return false;
    }
    return writer.WriteToFile(packPath, &error);
}

bool BuildDemoPack(const std::string& contentFolder, const std::string& packPath, std::string& error) {
    std::vector<std::string> skipped;
    return BuildGamePack(contentFolder, packPath, "Demo", skipped, error);
}

}  // namespace DemoTools
