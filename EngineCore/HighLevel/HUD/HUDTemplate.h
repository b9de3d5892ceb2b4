#pragma once
// A HUD template (resource type 19, "HUD/" folder, extension "hud"): a ready-made piece of HUD made of
// named component descriptions, named action descriptions (commands kept as text lines), named timer
// descriptions and the name of an action to start when an instance is complete. It is inert data: the
// HUD tree builds live components, actions and timers from it (HUDTree::CreateTemplateInstance).
//
// The factory creates templates (Create) and loads them from their files. The template owns its
// descriptions; a component description holds one reference on each resource it names (held through the
// Resource base until textures, fonts, movies, render maps and pixel maps exist). Template files come
// from outside: every count and string is checked against what remains of the file.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <cstdint>

namespace EngineCore {

class File;

class HUDTemplate : public Resource {
public:
    /// The version Save writes and the newest Load reads.
    static constexpr uint8_t kFileVersion = 7;
    /// Number of resource references of a component description.
    static constexpr uint32_t kReferenceCount = 22;

    /// One component of the template. After creation every field is zero and Type is set.
    struct ElementDesc {
        String Parent;
        uint8_t Type = 0;
        uint8_t Origin = 0;
        uint32_t Flags = 0;
        Vector2 Position;
        Vector2 Size;
        float Rotation = 0.0f;
        uint8_t Opacity = 0;
        uint8_t FillMode = 0;
        uint8_t Reserved = 0;
        uint8_t ShapeType = 0;
        uint8_t ZOrder = 0;
        float ShapeRoundRectangleCornerRadius = 0.0f;
        uint32_t BackgroundColor = 0, ForegroundColor = 0, BorderColor = 0;
        String OnGainFocusAction, OnLooseFocusAction, OnMouseEnterAction, OnMouseLeaveAction;
        // Text fields of the text types (button, label, edit, check; lists use the height, spacing and case).
        String Text;
        float TextHeight = 0.0f;
        float TextLetterSpacing = 0.0f;
        uint8_t TextCase = 0, TextHAlignment = 0, TextVAlignment = 0;
        String ButtonOnClickAction, ButtonOnClickedAction, EditOnChangedAction, CheckOnCheckedAction,
            CheckOnUncheckedAction, ListOnSelectionChangedAction, SliderOnChangedAction;
        uint8_t ListFlags = 0;
        float ListTextLeftMargin = 0.0f, ListTextRightMargin = 0.0f, ListItemsHeight = 0.0f;
        uint32_t ListItemsBackgroundColorOdd = 0, ListItemsBackgroundColorEven = 0, ListItemsBackgroundColorSelected = 0,
                 ListItemsForegroundColorSelected = 0, ListScrollBarBackgroundColor = 0,
                 ListScrollBarForegroundColor = 0, ListScrollBarArrowColor = 0;
        uint8_t ProgressValue = 0, ProgressType = 0;
        uint8_t SliderType = 0;
        int16_t SliderRangeMin = 0, SliderRangeMax = 0, SliderValue = 0;
        // The 22 references, in the order the reference search visits them.
        Resource* BackgroundImage = nullptr;
        Resource* LabelFont = nullptr;
        Resource* EditFont = nullptr;
        Resource* CheckFont = nullptr;
        Resource* CheckCheckedIcon = nullptr;
        Resource* CheckUncheckedIcon = nullptr;
        Resource* ButtonFont = nullptr;
        Resource* ListTextFont = nullptr;
        Resource* Movie = nullptr;
        Resource* RenderMap = nullptr;
        Resource* PixelMap = nullptr;
        Resource* ListItemsBackgroundImage = nullptr;
        Resource* ListItemsBackgroundImageSelected = nullptr;
        Resource* ListScrollBarArrowBottomImage = nullptr;
        Resource* ListScrollBarArrowTopImage = nullptr;
        Resource* ListScrollBarBackgroundBottomImage = nullptr;
        Resource* ListScrollBarBackgroundMiddleImage = nullptr;
        Resource* ListScrollBarBackgroundTopImage = nullptr;
        Resource* ListScrollBarForegroundBottomImage = nullptr;
        Resource* ListScrollBarForegroundMiddleImage = nullptr;
        Resource* ListScrollBarForegroundTopImage = nullptr;
        Resource* SliderThumbImage = nullptr;

        /// The reference slots with their resource types, in search order.
        void GetReferences(Resource** slots[kReferenceCount], uint32_t types[kReferenceCount]);
    };
    /// One action: its command lines in execution order (never an empty line).
    struct ActionDesc {
        Array<String> Commands;
    };
    /// One timer: period in milliseconds and the name of the action it calls.
    struct TimerDesc {
        uint32_t Period = 0;
        String Action;
    };

    /// The factory's create operation: an empty template; false ("Not enougth memory to allocate hud
    /// template") when memory runs out.
    static bool Create(Resource*& out);
    HUDTemplate();
    /// Destroys every description (giving back their references).
    ~HUDTemplate() override;

    /// Add an empty description under a free name of 1 character or more; null otherwise.
    ElementDesc* CreateElementDesc(const String& name, uint8_t type);
    ActionDesc* CreateActionDesc(const String& name);
    TimerDesc* CreateTimerDesc(const String& name);
    /// Destroy a description (a component's children within the template first); unknown names do nothing.
    void DestroyElementDesc(const String& name);
    void DestroyActionDesc(const String& name);
    void DestroyTimerDesc(const String& name);

    const StringHashTable<ElementDesc*>& GetElementDescs() const { return m_elementDescs; }
    const StringHashTable<ActionDesc*>& GetActionDescs() const { return m_actionDescs; }
    const StringHashTable<TimerDesc*>& GetTimerDescs() const { return m_timerDescs; }
    const String& GetInitialAction() const { return m_initialAction; }
    void SetInitialAction(const String& name) {
        m_initialAction = name;
        SetFlags(kModified);
    }

    bool Load() override;
    [[nodiscard]] bool Save() override;
    bool SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool recursiveFlag) const override;

    /// The chunks of the file (version: the file's version byte).
    bool LoadElementDescs(File& file, uint8_t version);
    [[nodiscard]] bool SaveElementDescs(File& file);
    bool LoadActionDescs(File& file, uint8_t version);
    [[nodiscard]] bool SaveActionDescs(File& file) const;
    bool LoadTimerDescs(File& file, uint8_t version);
    [[nodiscard]] bool SaveTimerDescs(File& file) const;

private:
    // Reads one component record (after its name and type) into d.
    void ReadElementRecord(File& file, uint8_t version, ElementDesc& d);
    void WriteElementRecord(File& file, const ElementDesc& d) const;
    // Releases the references of d, destroys and frees it.
    static void FreeElementDesc(ElementDesc* d);
    // An empty action or timer description under a free, non-empty name; null otherwise.
    template <typename T> T* CreateDesc(StringHashTable<T*>& table, const String& name);
    template <typename T> void DestroyDesc(StringHashTable<T*>& table, const String& name);
    // Inserts d under name; false when the name is empty or taken or memory runs out.
    bool InsertElementDesc(const String& name, ElementDesc* d);

    StringHashTable<ElementDesc*> m_elementDescs;
    StringHashTable<ActionDesc*> m_actionDescs;
    StringHashTable<TimerDesc*> m_timerDescs;
    String m_initialAction;
};

}  // namespace EngineCore
