#pragma once
// The client's own user-interface texts in its three languages (1 French, 2 US English, 3 "Unknown" with
// English texts), added once to the kernel's localisation store when the options manager starts, and the
// client's text lookup, which answers with the key itself (its keys are their English wording).

#include "EngineCore/LowLevel/Core/String.h"

namespace EngineCore {
class Localization;
}

namespace ClientCore {

/// Adds the 147 rows, language rows first, to the store (nothing when it is null).
void RegisterUITexts(EngineCore::Localization* store);
/// The key: the client's error lines carry the English wording of their keys.
EngineCore::String GetUIText(const EngineCore::String& section, const EngineCore::String& key);

}  // namespace ClientCore
