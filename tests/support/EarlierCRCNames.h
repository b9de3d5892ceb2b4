#pragma once
// Texts that the names earlier versions gave files and folders (ClientCore::StringToCRCName: a CRC-32 of each
// half of a text) cannot tell apart, for tests that two of them keep files or folders of their own.

#include "ClientCore/Engine/Config.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>

namespace TestSupport {

/// Two names of eight lower-case letters whose texts (textOf each) have one earlier CRC name, drawn from seed
/// until found (about 80,000 draws, a second); two empty names when none was found in a million.
inline std::pair<std::string, std::string> TwoNamesOfOneEarlierCRCName(
    const std::function<std::string(const std::string&)>& textOf, uint32_t seed) {
    std::unordered_map<std::string, std::string> seen;
    std::mt19937 draw(seed);
    for (uint32_t i = 0; i < 1000000; ++i) {
        std::string name(8, 'a');
        for (char& c : name) c = static_cast<char>('a' + draw() % 26);
        const EngineCore::String text(textOf(name).c_str());
        const auto found = seen.emplace(ClientCore::StringToCRCName(text).GetBuffer(), name);
        if (!found.second && found.first->second != name) return {found.first->second, name};
    }
    return {};
}

}  // namespace TestSupport
