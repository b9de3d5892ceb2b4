#include "EngineCore/HighLevel/HUD/HUDTree.h"

#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDOutput.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/AddressSet.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace EngineCore {

namespace {

template <typename T> uint64_t Key(const T* object) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)); }

// Finds the tag of value in a tag table by a linear search of the values.
template <typename T> bool FindTagIndex(const StringHashTable<T*>& table, const T* value, uint32_t& index) {
    for (uint32_t i = 0; i < table.GetCount(); ++i) {
        if (table.GetAt(i) == value) {
            index = i;
            return true;
        }
    }
    return false;
}

// Constructs a T in a tag-0 block; null when memory runs out.
template <typename T> T* NewObject() {
    T* object = nullptr;
    if (!Memory::Alloc(object, true, __FILE__, __LINE__, MemoryTag::None)) return nullptr;
    return object;
}

}  // namespace

HUDTree::HUDTree() {
    for (uint32_t j = 0; j < kJoypads; ++j) {
        for (uint32_t s = 0; s < 2; ++s) {
            m_motion[j][s][0] = Vector3(0.0f, 0.0f, 1.0f);
            m_motion[j][s][1] = Vector3(0.0f, 0.0f, 1.0f);
        }
        for (uint32_t p = 0; p < 4; ++p) {
            const float big = 3.4028235e38f;
            m_irPoints[j][p][0] = Vector3(big, big, big);
            // The previous IR points start equal to the current ones.
            m_irPoints[j][p][1] = m_irPoints[j][p][0];
        }
        m_joypadButtons[j][0] = m_joypadButtons[j][1] = 0;
    }
    UpdateAspectRatio();
}

HUDTree::~HUDTree() { Clear(); }

// Settings ------------------------------------------------------------------------------------------------

void HUDTree::SetCursorPosition(const Vector2& position) {
    INPDevice* device = Kernel::GetInstance()->GetInputDevice();
    if (!device || !device->IsInitialized()) return;
    device->SetMousePosition(position);
    m_cursorMovedByScript = true;
}

void HUDTree::SetDefaultFont(GFXFont* font) { ReplaceReference(m_defaultFont, font); }

void HUDTree::SetSoundBank(SoundBank* soundBank) { ReplaceReference(m_soundBank, soundBank); }

bool HUDTree::IsVirtualKeyboardNeeded() const {
    return m_focusedElement && m_focusedElement->Type == HUDElement::kTypeEdit && Kernel::GetInstance()->GetOption(13) != 0;
}

void HUDTree::PlaySound(uint32_t index, float volume) {
    const SNDSound* sound = m_soundBank ? m_soundBank->GetSound(index) : nullptr;
    SNDDevice* device = Kernel::GetInstance()->GetSoundDevice();
    if (!sound || !device) return;
    device->PlaySound(sound, volume, false, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
}

void HUDTree::BindInputEvent(uint8_t eventType, uint32_t filter, uint32_t destination, const String& aiModel) {
    const uint32_t index = m_inputBindings.AddEmpty(1, true);
    if (index == Array<InputBinding>::kInvalidIndex) return;
    InputBinding& binding = m_inputBindings[index];
    binding.EventWord = (static_cast<uint32_t>(eventType) << 24) | filter;
    binding.Destination = destination;
    binding.AIModel = aiModel;
}

// Registries ----------------------------------------------------------------------------------------------

bool HUDTree::IsElement(const HUDElement* element) const { return element && m_elements.Contains(Key(element)); }
bool HUDTree::IsAction(const HUDAction* action) const { return action && m_actions.Contains(Key(action)); }
bool HUDTree::IsTimer(const HUDTimer* timer) const { return timer && m_timers.Contains(Key(timer)); }

namespace {

// A new T registered under its address and, when a tag is given, under its tag; null, logged with the
// kind's name, when the tag is taken or memory runs out.
template <typename T>
T* CreateRegistered(IntegerHashTable64<T*>& all, StringHashTable<T*>& byTag, const char* tag, const char* kind) {
    if (tag && byTag.Contains(ConstString(tag))) {
        Log::ErrorF(0, "Could not create %s : tag '%s' already in use", kind, tag);
        return nullptr;
    }
    T* object = NewObject<T>();
    if (object && all.Add(Key(object), object)) {
        if (!tag || byTag.Add(ConstString(tag), object)) return object;
        all.Remove(Key(object));
    }
    if (object) Memory::Free(object, true);
    Log::ErrorF(0, "Could not create %s : no memory left", kind);
    return nullptr;
}

}  // namespace

HUDElement* HUDTree::CreateElement(uint8_t type, const char* tag) {
    HUDElement* element = CreateRegistered(m_elements, m_elementsByTag, tag, "component");
    if (!element) return nullptr;
    element->SetType(type);
    element->Tree = this;
    if (m_rootElements.Add(element) == Array<HUDElement*>::kInvalidIndex) {
        DestroyElement(element);
        Log::Error(0, "Could not create component : no memory left");
        return nullptr;
    }
    // Every list in z-order already, the new component last in its place: the sort would change nothing (a
    // script that makes thousands of components one after another made each sort look at all of them).
    const uint32_t count = m_rootElements.GetCount();
    const HUDElement* before = count > 1 ? m_rootElements[count - 2] : nullptr;
    if (!m_inZOrder || (before && (!IsElement(before) || element->ZOrder < before->ZOrder))) SortElementsByZOrder();
    return element;
}

HUDAction* HUDTree::CreateAction(const char* tag) {
    HUDAction* action = CreateRegistered(m_actions, m_actionsByTag, tag, "action");
    if (action) action->SetTree(this);
    return action;
}

HUDTimer* HUDTree::CreateTimer(const char* tag) { return CreateRegistered(m_timers, m_timersByTag, tag, "timer"); }

void HUDTree::ClearRoutingReferences(const HUDElement* element) {
    HUDElement** references[] = {&m_hoveredElement, &m_previousFocusedElement, &m_focusedElement, &m_pressedElement,
                                 &m_underCursorElement};
    for (HUDElement** reference : references) {
        if (*reference == element) *reference = nullptr;
    }
}

void HUDTree::DestroyElement(HUDElement* element) {
    if (!IsElement(element)) return;
    // A container takes its subtree with it, in one pass over the tables.
    if (!element->Children.IsEmpty()) {
        Array<HUDElement*> start;
        if (start.Add(element) != Array<HUDElement*>::kInvalidIndex && DestroyElements(start)) return;
    }
    DestroyElementAlone(element);
}

void HUDTree::DestroyElementAlone(HUDElement* element) {
    if (!IsElement(element)) return;
    // It leaves the offscreen output it lies in (one it went into before it was put into a container too).
    for (uint32_t i = m_outputs.GetCount(); i-- > 0;) {
        HUDOutput* output = m_outputs.GetAt(i);
        if (!output->Contains(element)) continue;
        output->RemoveElement(element);
        if (output->GetElementCount() == 0) RemoveOutputAt(i);
    }
    m_elements.Remove(Key(element));
    RemoveFirst(m_rootElements, element);
    RemoveFirst(m_modalStack, element);
    uint32_t index;
    if (FindTagIndex(m_elementsByTag, element, index)) m_elementsByTag.RemoveAt(index);
    ClearRoutingReferences(element);
    Memory::Free(element, true);
}

void HUDTree::DestroyAction(HUDAction* action) {
    if (!IsAction(action)) return;
    m_actions.Remove(Key(action));
    RemoveFirst(m_runningActions, action);
    // A stop request used up in the frame's pass stays listed until its end: the action may be listed twice.
    auto self = [action](const HUDAction* listed) { return listed == action; };
    m_actionsToStop.RemoveIf(self);
    // The input step collects actions to start: a destroyed one must not be started.
    m_pendingActions.RemoveIf(self);
    uint32_t index;
    if (FindTagIndex(m_actionsByTag, action, index)) m_actionsByTag.RemoveAt(index);
    Memory::Free(action, true);
}

void HUDTree::DestroyTimer(HUDTimer* timer) {
    if (!IsTimer(timer)) return;
    m_timers.Remove(Key(timer));
    uint32_t index;
    if (FindTagIndex(m_timersByTag, timer, index)) m_timersByTag.RemoveAt(index);
    Memory::Free(timer, true);
}

namespace {

// Takes the objects of doomed out of a registry and its tag table, one pass each.
template <typename T>
void Unregister(const AddressSet& doomed, IntegerHashTable64<T*>& all, StringHashTable<T*>& byTag) {
    auto gone = [&doomed](const auto&, T* const& object) { return doomed.Contains(object); };
    all.RemoveIf(gone);
    byTag.RemoveIf(gone);
}

}  // namespace

bool HUDTree::DestroyElements(const Array<HUDElement*>& starts) {
    // The order in which one destruction at a time took them: each component of starts that is still there,
    // then its subtree, depth first from its last child (as a component's destructor takes its children).
    // taken marks a component by its place in the registry.
    Array<uint8_t> taken;
    Array<HUDElement*> order, pending;
    if (taken.AddEmpty(m_elements.GetCount(), false) == Array<uint8_t>::kInvalidIndex) return false;
    if (taken.GetData()) std::memset(taken.GetData(), 0, taken.GetCount());
    for (uint32_t s = 0; s < starts.GetCount(); ++s) {
        if (pending.Add(starts[s]) == Array<HUDElement*>::kInvalidIndex) return false;
        while (!pending.IsEmpty()) {
            HUDElement* element = pending.GetLast();
            pending.RemoveLast();
            uint32_t index;
            if (!element || !m_elements.SearchIndex(Key(element), index) || taken[index]) continue;
            taken[index] = 1;
            if (order.Add(element) == Array<HUDElement*>::kInvalidIndex ||
                !pending.Reserve(element->Children.GetCount()))
                return false;
            for (uint32_t c = 0; c < element->Children.GetCount(); ++c) pending.Add(element->Children[c]);
        }
    }
    AddressSet doomed;
    // The containers that stay, which lose children.
    Array<HUDElement*> keptParents;
    if (!doomed.Make(order) || !keptParents.Reserve(order.GetCount())) return false;
    for (uint32_t i = 0; i < order.GetCount(); ++i) {
        HUDElement* parent = order[i]->Parent;
        if (parent && !doomed.Contains(parent)) keptParents.Add(parent);
    }
    std::sort(keptParents.GetData(), keptParents.GetData() + keptParents.GetCount());
    auto gone = [&doomed](const HUDElement* element) { return doomed.Contains(element); };
    for (uint32_t i = 0; i < keptParents.GetCount(); ++i)
        if (i == 0 || keptParents[i] != keptParents[i - 1]) keptParents[i]->Children.RemoveIf(gone);
    // A component in an offscreen output leaves it; an output left empty goes.
    for (uint32_t i = m_outputs.GetCount(); i-- > 0;) {
        HUDOutput* output = m_outputs.GetAt(i);
        const uint32_t before = output->GetElementCount();
        output->RemoveElementsIf(gone);
        if (before != 0 && output->GetElementCount() == 0) RemoveOutputAt(i);
    }
    Unregister(doomed, m_elements, m_elementsByTag);
    m_rootElements.RemoveIf(gone);
    m_modalStack.RemoveIf(gone);
    HUDElement** references[] = {&m_hoveredElement, &m_previousFocusedElement, &m_focusedElement, &m_pressedElement,
                                 &m_underCursorElement};
    for (HUDElement** reference : references) {
        if (gone(*reference)) *reference = nullptr;
    }
    // Their links among themselves go first: each destructor then has no parent to leave and no child to take.
    for (uint32_t i = 0; i < order.GetCount(); ++i) {
        order[i]->Parent = nullptr;
        order[i]->Children.RemoveAll(false);
    }
    for (uint32_t i = 0; i < order.GetCount(); ++i) Memory::Free(order[i], true);
    return true;
}

bool HUDTree::DestroyActions(const Array<HUDAction*>& actions) {
    AddressSet doomed;
    if (!doomed.Make(actions)) return false;
    auto gone = [&doomed](const HUDAction* action) { return doomed.Contains(action); };
    Unregister(doomed, m_actions, m_actionsByTag);
    m_runningActions.RemoveIf(gone);
    m_actionsToStop.RemoveIf(gone);
    // The input step collects actions to start: a destroyed one must not be started.
    m_pendingActions.RemoveIf(gone);
    for (uint32_t i = 0; i < actions.GetCount(); ++i) {
        HUDAction* action = actions[i];
        Memory::Free(action, true);
    }
    return true;
}

bool HUDTree::DestroyTimers(const Array<HUDTimer*>& timers) {
    AddressSet doomed;
    if (!doomed.Make(timers)) return false;
    Unregister(doomed, m_timers, m_timersByTag);
    for (uint32_t i = 0; i < timers.GetCount(); ++i) {
        HUDTimer* timer = timers[i];
        Memory::Free(timer, true);
    }
    return true;
}

uint32_t HUDTree::GetRegistryCapacity() const {
    return m_elements.GetKeys().GetCapacity() + m_actions.GetKeys().GetCapacity() + m_timers.GetKeys().GetCapacity() +
           m_elementsByTag.GetKeys().GetCapacity() + m_actionsByTag.GetKeys().GetCapacity() +
           m_timersByTag.GetKeys().GetCapacity();
}

const char* HUDTree::GetElementTag(const HUDElement* element) const {
    uint32_t index;
    if (element && FindTagIndex(m_elementsByTag, element, index)) return m_elementsByTag.GetKeyAt(index).GetBuffer();
    return "";
}

HUDElement* HUDTree::GetElementFromTag(const char* tag) const {
    if (!tag) return nullptr;
    HUDElement* const* found = m_elementsByTag.Get(ConstString(tag));
    return found ? *found : nullptr;
}

HUDAction* HUDTree::GetActionFromTag(const char* tag) const {
    if (!tag) return nullptr;
    HUDAction* const* found = m_actionsByTag.Get(ConstString(tag));
    return found ? *found : nullptr;
}

HUDTimer* HUDTree::GetTimerFromTag(const char* tag) const {
    if (!tag) return nullptr;
    HUDTimer* const* found = m_timersByTag.Get(ConstString(tag));
    return found ? *found : nullptr;
}

// Focus, modal stack, actions -------------------------------------------------------------------------------

bool HUDTree::SetFocusedElement(HUDElement* element) {
    if (!IsElement(element)) {
        m_focusedElement = nullptr;
        return true;
    }
    if (!element->IsVisible() || !element->IsActive() || !element->IsFocusable()) return false;
    m_focusedElement = element;
    return true;
}

bool HUDTree::EnterModalMode(HUDElement* element) {
    if (!IsElement(element) || Contains(m_modalStack, element)) return false;
    return m_modalStack.Add(element) != Array<HUDElement*>::kInvalidIndex;
}

bool HUDTree::LeaveModalMode(HUDElement* element) {
    RemoveFirst(m_modalStack, element);
    return true;
}

bool HUDTree::CallAction(HUDAction* action) {
    if (!IsAction(action) || action->InRunningList) return false;
    action->Rewind();
    if (m_runningActions.Add(action) == Array<HUDAction*>::kInvalidIndex) return false;
    action->InRunningList = true;
    return true;
}

void HUDTree::StopAction(HUDAction* action) {
    if (!IsAction(action) || action->InStopList) return;
    if (m_actionsToStop.Add(action) != Array<HUDAction*>::kInvalidIndex) action->InStopList = true;
}

namespace {

// Whether the live entries of list are in ascending z-order already: the selection sort below then swaps
// nothing (no later entry is below the one at any place). A script that makes components one after another
// keeps the list so, and each sort was a pass over every pair of entries.
template <typename IsLive> bool IsInZOrder(const Array<HUDElement*>& list, IsLive isLive) {
    const HUDElement* last = nullptr;
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
        if (!isLive(list[i])) continue;
        if (last && list[i]->ZOrder < last->ZOrder) return false;
        last = list[i];
    }
    return true;
}

// The k-th (from 0) of the places still free among count places, each taken once: a binary indexed tree of
// the free places, so that finding and taking one costs a halving.
class FreePlaces {
public:
    bool Make(uint32_t count) {
        m_count = count;
        m_tree.RemoveAll(false);
        if (m_tree.AddEmpty(count + 1, false) == Array<uint32_t>::kInvalidIndex) return false;
        // Every place free: node i counts the places of its span, i & -i of them.
        for (uint32_t i = 0; i <= count; ++i) m_tree[i] = i & (0u - i);
        return true;
    }
    uint32_t Take(uint32_t k) {
        uint32_t at = 0;
        uint32_t step = 1;
        while (step * 2 <= m_count) step *= 2;
        for (; step != 0; step /= 2) {
            if (at + step <= m_count && m_tree[at + step] <= k) {
                at += step;
                k -= m_tree[at];
            }
        }
        for (uint32_t i = at + 1; i <= m_count; i += i & (0u - i)) --m_tree[i];
        return at;
    }

private:
    Array<uint32_t> m_tree;
    uint32_t m_count = 0;
};

// The order of the live entries of list by z-order that the selection sort of the tree always gave: for each
// place from the first, every later entry below the one there swapped into it as it was met. The dead
// entries stay where they are. Components of equal z-order end in an order that depends on the places of the
// lower ones, and scripts see it: the same order is reached here without comparing every pair (10,000
// components took minutes). Why it holds: the sort moves an entry of z-order v only while the entries before
// it from the current place are all above v, and then to the place of the first one below v after it; so
// among the entries of v and those below v the sort works as on them alone, and there an entry of v moves only
// when it is the first, to the place of the first lower entry, which it takes over. The entries of v then
// leave the lower ones one after another, and each time the first entry of v goes behind the entries of v
// met before the next lower one: with N entries of v, and k(j) lower entries between the j-th and the next
// (after the last, for j = N), the first j entries of v turn round by one place k(j) times, for j = 1 to N.
// Those turns are reached by putting the j-th entry in at the current turn of the first j - 1 (kept as an
// offset into a sequence that grows), found afterwards from the last entry to the first among the free places.
// False (nothing changed) when memory for the work runs out.
template <typename IsLive> bool ReachZOrder(Array<HUDElement*>& list, IsLive isLive) {
    constexpr uint32_t kLevels = 256;
    Array<uint32_t> places;   // of the live entries in list
    Array<HUDElement*> live;  // in the order of list
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
        if (!isLive(list[i])) continue;
        if (places.Add(i) == Array<uint32_t>::kInvalidIndex || live.Add(list[i]) == Array<HUDElement*>::kInvalidIndex)
            return false;
    }
    const uint32_t n = live.GetCount();
    // Per live entry, the live entries of lower z-order before it, from the counts of the z-orders met so
    // far (a binary indexed tree over the levels); the entries of each level, in list order.
    Array<uint32_t> lower, byLevel;
    if (lower.AddEmpty(n, true) == Array<uint32_t>::kInvalidIndex ||
        byLevel.AddEmpty(n, true) == Array<uint32_t>::kInvalidIndex)
        return false;
    uint32_t met[kLevels + 1] = {};
    uint32_t count[kLevels] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t level = live[i]->ZOrder;
        uint32_t below = 0;
        for (uint32_t k = level; k > 0; k -= k & (0u - k)) below += met[k];
        lower[i] = below;
        for (uint32_t k = level + 1; k <= kLevels; k += k & (0u - k)) ++met[k];
        ++count[level];
    }
    uint32_t start[kLevels], next[kLevels];
    for (uint32_t level = 0, total = 0; level < kLevels; total += count[level++]) start[level] = next[level] = total;
    for (uint32_t i = 0; i < n; ++i) byLevel[next[live[i]->ZOrder]++] = i;

    Array<HUDElement*> result;
    Array<uint32_t> turns;
    FreePlaces free;
    if (result.AddEmpty(n, true) == Array<HUDElement*>::kInvalidIndex || !turns.Reserve(n)) return false;
    for (uint32_t level = 0; level < kLevels; ++level) {
        const uint32_t m = count[level];
        const uint32_t* members = byLevel.GetData() + start[level];
        if (m == 0) continue;
        // turns[j]: the turn of the sequence of the first j entries, at which entry j goes in.
        turns.RemoveAll(false);
        uint64_t turn = 0;
        for (uint32_t j = 1; j <= m; ++j) {
            turns.Add(static_cast<uint32_t>(turn));
            const uint32_t lowerAfter = j < m ? lower[members[j]] : start[level];
            turn = (turn + 1 + lowerAfter - lower[members[j - 1]]) % j;
        }
        if (!free.Make(m)) return false;
        HUDElement** out = result.GetData() + start[level];
        // Place p of the finished sequence holds its entry (p - turn) mod m.
        for (uint32_t j = m; j-- > 0;) out[(free.Take(turns[j]) + m - static_cast<uint32_t>(turn)) % m] = live[members[j]];
    }
    for (uint32_t i = 0; i < n; ++i) list[places[i]] = result[i];
    return true;
}

// Sorts the live entries of list by z-order (ascending) as described above; the selection sort itself when
// memory for that runs out.
template <typename IsLive> void SortByZOrder(Array<HUDElement*>& list, IsLive isLive) {
    if (IsInZOrder(list, isLive) || ReachZOrder(list, isLive)) return;
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
        if (!isLive(list[i])) continue;
        for (uint32_t j = i + 1; j < list.GetCount(); ++j) {
            if (isLive(list[j]) && list[j]->ZOrder < list[i]->ZOrder) {
                HUDElement* swap = list[i];
                list[i] = list[j];
                list[j] = swap;
            }
        }
    }
}

}  // namespace

void HUDTree::SortElementsByZOrder() {
    auto live = [this](const HUDElement* e) { return IsElement(e); };
    SortByZOrder(m_rootElements, live);
    for (uint32_t i = 0; i < m_rootElements.GetCount(); ++i) {
        if (IsElement(m_rootElements[i])) SortChildrenByZOrder(m_rootElements[i]);
    }
    m_inZOrder = true;
}

void HUDTree::SortChildrenByZOrder(HUDElement* container) {
    // Depth-first through an explicit list: the nesting depth comes from scripts and files. A component with no
    // children has nothing to sort (and every top-level one is looked at after each new component).
    if (!IsElement(container) || container->Type != HUDElement::kTypeContainer || container->Children.IsEmpty())
        return;
    Array<HUDElement*> pending;
    pending.Add(container);
    auto live = [this](const HUDElement* e) { return IsElement(e); };
    while (!pending.IsEmpty()) {
        HUDElement* c = pending.GetLast();
        pending.RemoveLast();
        if (c->Type != HUDElement::kTypeContainer || c->Children.IsEmpty()) continue;
        SortByZOrder(c->Children, live);
        for (uint32_t i = 0; i < c->Children.GetCount(); ++i) {
            if (IsElement(c->Children[i])) pending.Add(c->Children[i]);
        }
    }
}

void HUDTree::RemoveFromRoot(HUDElement* element) { RemoveFirst(m_rootElements, element); }

void HUDTree::ReturnToRoot(HUDElement* element) {
    if (IsElement(element) && !Contains(m_rootElements, element) &&
        m_rootElements.Add(element) != Array<HUDElement*>::kInvalidIndex)
        m_inZOrder = false;
}

// Frame step ---------------------------------------------------------------------------------------------

void HUDTree::UpdateAspectRatio() {
    Kernel* kernel = Kernel::GetInstance();
    GFXRenderTarget* target = kernel->GetMainRenderTarget();
    if (!target) return;
    const float w = static_cast<float>(target->GetWidth());
    const float h = static_cast<float>(target->GetHeight());
    const GFXDevice* device = kernel->GetGraphicDevice();
    const int16_t rotation = device ? device->ViewportRotation : 0;
    const bool turned = rotation == 90 || rotation == -90;
    const float numerator = turned ? h : w;
    const float denominator = turned ? w : h;
    m_aspectRatio = std::fabs(denominator) < 1e-6f ? 0.0f : numerator / denominator;
    m_inverseAspectRatio = std::fabs(m_aspectRatio) < 1e-6f ? 0.0f : 1.0f / m_aspectRatio;
}

bool HUDTree::Update(float dt) {
    UpdateAspectRatio();
    ++m_updateSerial;
    for (uint32_t i = 0; i < m_timers.GetCount(); ++i) {
        HUDTimer* timer = m_timers.GetAt(i);
        if (timer->Update(dt)) CallAction(timer->Action);
    }
    // The running actions in their order. One that leaves the list (stopped, or finished) leaves a null in its
    // place, and the list closes up once after the pass: closing it up at each moved the rest of the list, as
    // the searches of the list of actions to stop did (their membership is a flag of each action now).
    uint32_t i = 0;
    while (i < m_runningActions.GetCount()) {
        HUDAction* action = m_runningActions[i];
        if (!action) {
            ++i;
            continue;
        }
        if (action->InStopList) {
            // The request is used up: the action may be called, and stopped, again in this frame.
            action->InStopList = false;
            action->InRunningList = false;
            m_runningActions[i++] = nullptr;
            continue;
        }
        // An action called again in the frame in which it ended is stepped from the next frame on, so
        // actions that call each other cannot hold the frame forever.
        if (action->LastStepSerial == m_updateSerial) {
            ++i;
            continue;
        }
        action->LastStepSerial = m_updateSerial;
        bool finished = true;
        action->Execute(dt, finished);
        // A command may have destroyed actions: find this one's place again.
        if (i >= m_runningActions.GetCount() || m_runningActions[i] != action) {
            uint32_t index;
            if (!m_runningActions.Search(action, index)) continue;
            i = index;
        }
        if (finished) {
            action->InRunningList = false;
            m_runningActions[i] = nullptr;
        }
        ++i;
    }
    // The stop requests left stop their actions as the list closes up.
    m_runningActions.RemoveIf([](HUDAction* const& action) {
        if (action && !action->InStopList) return false;
        if (action) action->InRunningList = false;
        return true;
    });
    for (uint32_t k = 0; k < m_actionsToStop.GetCount(); ++k) m_actionsToStop[k]->InStopList = false;
    m_actionsToStop.RemoveAll(false);
    return true;
}

void HUDTree::Clear() {
    while (!m_outputs.IsEmpty()) RemoveOutputAt(0);
    // Each top-level component from the last takes its subtree with it, then the components left go from the
    // last; everything in one pass over the tables (one at a time when memory for that runs out).
    Array<HUDElement*> elements;
    bool inOnePass = elements.Reserve(m_rootElements.GetCount() + m_elements.GetCount());
    for (uint32_t i = m_rootElements.GetCount(); inOnePass && i-- > 0;) elements.Add(m_rootElements[i]);
    for (uint32_t i = m_elements.GetCount(); inOnePass && i-- > 0;) elements.Add(m_elements.GetAt(i));
    if (!inOnePass || !DestroyElements(elements)) {
        while (!m_rootElements.IsEmpty()) {
            HUDElement* element = m_rootElements.GetLast();
            if (IsElement(element)) DestroyElementAlone(element);
            else m_rootElements.RemoveLast();
        }
        while (!m_elements.IsEmpty()) DestroyElementAlone(m_elements.GetAt(m_elements.GetCount() - 1));
    }
    m_elements.RemoveAll(true);
    m_elementsByTag.RemoveAll(true);
    m_rootElements.RemoveAll(true);
    m_modalStack.RemoveAll(true);
    Array<HUDAction*> actions;
    inOnePass = actions.Reserve(m_actions.GetCount());
    for (uint32_t i = m_actions.GetCount(); inOnePass && i-- > 0;) actions.Add(m_actions.GetAt(i));
    if (!inOnePass || !DestroyActions(actions)) {
        while (!m_actions.IsEmpty()) DestroyAction(m_actions.GetAt(m_actions.GetCount() - 1));
    }
    m_actions.RemoveAll(true);
    m_runningActions.RemoveAll(true);
    m_actionsToStop.RemoveAll(true);
    m_pendingActions.RemoveAll(true);
    m_actionsByTag.RemoveAll(true);
    Array<HUDTimer*> timers;
    inOnePass = timers.Reserve(m_timers.GetCount());
    for (uint32_t i = m_timers.GetCount(); inOnePass && i-- > 0;) timers.Add(m_timers.GetAt(i));
    if (!inOnePass || !DestroyTimers(timers)) {
        while (!m_timers.IsEmpty()) DestroyTimer(m_timers.GetAt(m_timers.GetCount() - 1));
    }
    m_timers.RemoveAll(true);
    m_timersByTag.RemoveAll(true);
    m_inZOrder = true;
    m_inputBindings.RemoveAll(true);
    m_typedKeys.RemoveAll(true);
    m_hoveredElement = m_previousFocusedElement = m_focusedElement = m_pressedElement = m_underCursorElement = nullptr;
    for (bool& down : m_mouseButtonDown) down = false;
    m_waveTime = 0.0f;
    m_defaultOnClickAction = m_defaultOnClickedAction = nullptr;
    SetDefaultFont(nullptr);
    SetSoundBank(nullptr);
}

bool HUDTree::CheckValidity() const {
    bool valid = true;
    for (uint32_t i = 0; i < m_elementsByTag.GetCount(); ++i) {
        if (IsElement(m_elementsByTag.GetAt(i))) continue;
        Log::ErrorF(1, "Component with tagged as '%s' has been destroyed but is already referenced",
                    m_elementsByTag.GetKeyAt(i).GetBuffer());
        valid = false;
    }
    for (uint32_t i = 0; i < m_actionsByTag.GetCount(); ++i) {
        if (IsAction(m_actionsByTag.GetAt(i))) continue;
        Log::ErrorF(1, "Action with tagged as '%s' has been destroyed but is already referenced",
                    m_actionsByTag.GetKeyAt(i).GetBuffer());
        valid = false;
    }
    for (uint32_t i = 0; i < m_timersByTag.GetCount(); ++i) {
        if (IsTimer(m_timersByTag.GetAt(i))) continue;
        Log::ErrorF(1, "Timer with tagged as '%s' has been destroyed but is already referenced",
                    m_timersByTag.GetKeyAt(i).GetBuffer());
        valid = false;
    }
    // Objects are named by their tokens in these lines, not by their addresses.
    for (uint32_t i = 0; i < m_elements.GetCount(); ++i) {
        HUDElement* e = m_elements.GetAt(i);
        if (e->Parent && !IsElement(e->Parent)) {
            Log::ErrorF(1, "Component %#.8x has a parent that have been destroyed but that is already referenced",
                        e->GetToken());
            valid = false;
        }
    }
    for (uint32_t i = 0; i < m_elements.GetCount(); ++i) {
        HUDElement* e = m_elements.GetAt(i);
        if (e->Type != HUDElement::kTypeContainer) continue;
        for (uint32_t c = 0; c < e->Children.GetCount(); ++c) {
            if (IsElement(e->Children[c])) continue;
            Log::ErrorF(1, "Component %#.8x has a child that have been destroyed but that is already referenced",
                        e->GetToken());
            valid = false;
        }
    }
    for (uint32_t i = 0; i < m_timers.GetCount(); ++i) {
        HUDTimer* t = m_timers.GetAt(i);
        if (t->Action && !IsAction(t->Action)) {
            Log::ErrorF(1, "Timer %#.8x is referencing an action that has been destroyed", t->GetToken());
            valid = false;
        }
    }
    for (uint32_t i = 0; i < m_elements.GetCount(); ++i) {
        HUDElement* e = m_elements.GetAt(i);
        const uint8_t type = e->Type;
        const bool click = type == HUDElement::kTypeButton || type == HUDElement::kTypeList || type == HUDElement::kTypeCheck;
        const bool clicked = type == HUDElement::kTypeButton || type == HUDElement::kTypeEdit ||
                             type == HUDElement::kTypeSlider || type == HUDElement::kTypeCheck;
        HUDAction* references[] = {e->OnGainFocusAction, e->OnLooseFocusAction, e->OnMouseEnterAction,
                                   e->OnMouseLeaveAction, click ? e->OnClickAction : nullptr,
                                   clicked ? e->OnClickedAction : nullptr};
        for (HUDAction* action : references) {
            if (action && !IsAction(action)) {
                Log::ErrorF(1, "Component %#.8x is referencing an action that has been destroyed", e->GetToken());
                valid = false;
            }
        }
    }
    return valid;
}

// Offscreen outputs ------------------------------------------------------------------------------------------

bool HUDTree::SetElementOffscreenOutput(HUDElement* element, const String& renderMapName) {
    if (!IsElement(element) || element->Parent) return false;
    if (renderMapName.IsEmpty()) {
        for (uint32_t i = 0; i < m_outputs.GetCount(); ++i) {
            HUDOutput* output = m_outputs.GetAt(i);
            if (!output->Contains(element)) continue;
            m_rootElements.Add(element);
            m_inZOrder = false;
            output->RemoveElement(element);
            if (output->GetElementCount() == 0) RemoveOutputAt(i);
            return true;
        }
        return false;
    }
    // A component lies in one output at most: it leaves the one it is in first.
    for (uint32_t i = 0; i < m_outputs.GetCount(); ++i) {
        HUDOutput* output = m_outputs.GetAt(i);
        if (!output->Contains(element)) continue;
        if (m_outputs.GetKeyAt(i) == renderMapName) return true;
        output->RemoveElement(element);
        if (output->GetElementCount() == 0) RemoveOutputAt(i);
        m_rootElements.Add(element);
        m_inZOrder = false;
        break;
    }
    HUDOutput* output = GetOrCreateOutput(renderMapName);
    if (!output || !output->AddElement(element)) return false;
    RemoveFirst(m_rootElements, element);
    return true;
}

HUDOutput* HUDTree::GetOrCreateOutput(const String& renderMapName) {
    if (HUDOutput* const* found = m_outputs.Get(renderMapName)) return *found;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    auto* renderMap = factory ? static_cast<GFXRenderMap*>(factory->GetResource(Resource::kRenderMap, renderMapName))
                              : nullptr;
    if (!renderMap) return nullptr;
    HUDOutput* output = NewObject<HUDOutput>();
    if (!output) {
        renderMap->Release();
        return nullptr;
    }
    output->SetRenderMap(renderMap);
    renderMap->Release();
    if (!m_outputs.Add(renderMapName, output)) {
        Memory::Free(output, true);
        return nullptr;
    }
    return output;
}

void HUDTree::RemoveOutputAt(uint32_t index) {
    if (index >= m_outputs.GetCount()) return;
    HUDOutput* output = m_outputs.GetAt(index);
    // Its components go back to the top level, in their order.
    for (uint32_t i = 0; i < output->GetElementCount(); ++i) m_rootElements.Add(output->GetElementAt(i));
    if (output->GetElementCount() != 0) m_inZOrder = false;
    Memory::Free(output, true);
    m_outputs.RemoveAt(index);
}

}  // namespace EngineCore
