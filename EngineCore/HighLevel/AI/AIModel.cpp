#include "EngineCore/HighLevel/AI/AIModel.h"

namespace EngineCore {

AIModel::AIModel(const String& resourceName) : m_resourceName(resourceName) {
    String directory;
    if (!resourceName.SplitPath(directory, m_name, false)) m_name = resourceName;
}

bool AIModel::AddVariable(const String& name, const AIVariable& defaultValue) {
    return m_variables.Add(name, defaultValue);
}

bool AIModel::AddHandler(const String& name, uint32_t flags) { return m_handlers.Add(name, Handler{flags}); }

}  // namespace EngineCore
