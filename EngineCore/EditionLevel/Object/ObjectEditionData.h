#pragma once
// The editor-side data of an object, present only while the kernel runs in edition mode (mode 0): its
// display name, its layer in the scene's edition manager, its edition flags (0x1 selected), the nine axis
// permissions of the transform gizmo and a small extra record that is only kept, copied and stored.
// The object creates and destroys it.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {

class File;

class ObjectEditionData {
public:
    /// A record kept for the editor and stored with the object; nothing here reads its meaning.
    struct Extra {
        uint32_t value = 0;
        Array<uint16_t, 0> entries;
        uint16_t first = 0;
        uint16_t second = 0;

        void Clear();
        void Free() { entries.RemoveAll(true); }
        [[nodiscard]] bool Save(File& file) const;
        bool Load(File& file);
        bool Copy(const Extra& other);
    };
    static constexpr uint8_t kVersion = 3;
    enum Flag : uint32_t { kFlagSelected = 0x1, kFlagState2 = 0x2, kFlagState4 = 0x4 };

    ObjectEditionData();
    ~ObjectEditionData();
    ObjectEditionData(const ObjectEditionData&) = delete;
    ObjectEditionData& operator=(const ObjectEditionData&) = delete;

    void SetLayerIndex(uint16_t index) { layerIndex = index; }
    /// The edition block: version, flags, name, the extra sub-block. True.
    [[nodiscard]] bool Save(File& file) const;
    bool Load(File& file);
    /// Copies everything, then clears the flags 0x1, 0x2 and 0x4. True.
    bool Copy(const ObjectEditionData& other);

    uint16_t permissions = 0;
    uint16_t layerIndex = 0xFFFF;
    uint32_t flags = 0;
    String name;
    Extra extra;
};

}  // namespace EngineCore
