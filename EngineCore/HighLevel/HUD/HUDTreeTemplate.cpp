// Template instances of a HUD tree: live, tagged components, actions and timers built from a HUD
// template under a prefix, and their destruction by that prefix.

#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

#include <cstdlib>
#include <cstring>

namespace EngineCore {

namespace {

// Longest tag a command argument names, and longest string argument.
constexpr uint32_t kMaxTagLength = 255;
constexpr uint32_t kMaxStringArgument = 255;

// Reads a decimal integer as "%d" does (leading white space, a sign, digits) from text[at, end).
bool ParseInteger(const char* text, uint32_t end, uint32_t& at, int64_t& value) {
    while (at < end && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
    bool negative = false;
    // The sign is consumed before any digit is seen, so a failed parse can still leave at moved
    // past white space and a sign. Callers here either give the text up on failure or no longer
    // use the position.
    if (at < end && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    const uint32_t first = at;
    int64_t v = 0;
    while (at < end && text[at] >= '0' && text[at] <= '9') {
        // Once v reaches 0x7FFFFFFF it stops growing, while the remaining digits are still
        // consumed so that the caller finds the character after the number. The last step can
        // start from at most 2147483646, which gives at most 21474836469, far inside int64_t.
        if (v < 0x7FFFFFFF) v = v * 10 + (text[at] - '0');
        ++at;
    }
    // Without a digit value is left untouched, so a caller that ignores the result keeps whatever
    // it initialised value to.
    if (at == first) return false;
    value = negative ? -v : v;
    return true;
}

// Moves at only on a match, so a chain of these joined with && stops at the first character that
// differs.
bool Expect(const char* text, uint32_t end, uint32_t& at, char c) {
    if (at >= end || text[at] != c) return false;
    ++at;
    return true;
}

// The value text of an argument, cut to 255 characters, as a zero-terminated copy.
String ValueText(const char* text, uint32_t length) {
    String value;
    value.AppendCharacters(length < kMaxStringArgument ? length : kMaxStringArgument, text);
    return value;
}

// P + name, the name cut to 255 characters and the whole tag to 255.
String InstanceTag(const String& prefix, const char* name, uint32_t length) {
    // Both cuts are needed: a name of 255 characters after the prefix "a." makes 257, which the
    // second cut brings back to 255.
    String tag = prefix;
    tag.AppendCharacters(length < kMaxTagLength ? length : kMaxTagLength, name);
    return tag.GetLength() > kMaxTagLength ? tag.Left(kMaxTagLength) : tag;
}

// A description's reference as the resource class of its kind (null for any other kind).
template <typename T> T* As(Resource* resource, Resource::Type type) {
    // The type is checked before the static_cast, so a description that refers to a resource of
    // another kind yields null instead of a pointer of the wrong class.
    return resource && resource->GetType() == type ? static_cast<T*>(resource) : nullptr;
}
GFXTexture* AsTexture(Resource* resource) { return As<GFXTexture>(resource, Resource::kTexture); }
GFXFont* AsFont(Resource* resource) { return As<GFXFont>(resource, Resource::kFont); }

// Compiles one command line of a template action into action, resolving names within the instance.
void CompileCommandLine(HUDTree& tree, HUDAction& action, const String& prefix, const String& line) {
    const char* text = line.GetBuffer();
    const uint32_t end = line.GetLength();
    uint32_t at = 0;
    int64_t opcode = 0;
    // A line has the form <opcode> followed by arguments of the form <kind,length>value. For
    // example "<5><2,3>abc<3,1>1" is opcode 5 with the string "abc" and the boolean true. A line
    // without a readable opcode returns before BeginCommand, so it adds no command at all.
    if (!Expect(text, end, at, '<') || !ParseInteger(text, end, at, opcode) || !Expect(text, end, at, '>')) return;
    // Only the low eight bits of the opcode are kept: 260 would become 4.
    action.BeginCommand(static_cast<uint8_t>(opcode));
    // Each round reads one header and then steps over its value by the stated length, so a value
    // may itself contain '<', ',' or '>'. A malformed header leaves the loop, and the arguments
    // pushed before it stay in the command.
    while (at < end) {
        int64_t kind = 0, length = 0;
        if (!Expect(text, end, at, '<') || !ParseInteger(text, end, at, kind) || !Expect(text, end, at, ',') ||
            !ParseInteger(text, end, at, length) || !Expect(text, end, at, '>'))
            break;
        // A value that runs past the line ends the command here.
        if (length < 0 || static_cast<uint64_t>(length) > end - at) break;
        // value points into the line and has no terminator at size, which is why the cases below
        // work on a copy or pass the size along.
        const char* value = text + at;
        const uint32_t size = static_cast<uint32_t>(length);
        HUDAction::CommandValue v;
        switch (kind) {
        case 1:
        case 7:
            // Kinds 1 and 7 are treated alike. Text that does not start with a number gives 0, and
            // anything after the number is ignored.
            v.Number = std::strtof(ValueText(value, size).GetBuffer(), nullptr);
            action.PushCommandArgument(HUDAction::kValueNumber, v);
            break;
        case 2: {
            // v.Text borrows the buffer of s, so s has to be a named local that lives until the
            // push has returned.
            const String s = ValueText(value, size);
            v.Text = s.GetBuffer();
            action.PushCommandArgument(HUDAction::kValueString, v);
            break;
        }
        case 3: {
            const String s = ValueText(value, size);
            uint32_t k = 0;
            int64_t n = 0;
            // The result is ignored on purpose of the default: n stays 0 when there is no number.
            // So "1" and "-3" are true, while "0", "true" and an empty value are false.
            ParseInteger(s.GetBuffer(), s.GetLength(), k, n);
            v.Boolean = n != 0;
            action.PushCommandArgument(HUDAction::kValueBoolean, v);
            break;
        }
        case 4:
        case 5:
        case 6: {
            // Names in a command are relative to the instance, so the prefix goes in front before
            // the lookup: 4 looks among components, 5 among timers, 6 among actions. The objects
            // must therefore exist before any command is compiled. A name that is not found still
            // pushes a handle argument, which keeps the later arguments in their positions.
            const String tag = InstanceTag(prefix, value, size);
            if (kind == 4) {
                if (HUDElement* e = tree.GetElementFromTag(tag.GetBuffer())) v.Token = e->GetToken();
            } else if (kind == 5) {
                if (HUDTimer* t = tree.GetTimerFromTag(tag.GetBuffer())) v.Token = t->GetToken();
            } else if (HUDAction* a = tree.GetActionFromTag(tag.GetBuffer())) {
                v.Token = a->GetToken();
            }
            action.PushCommandArgument(HUDAction::kValueHandle, v);
            break;
        }
        case 8: {
            const String s = ValueText(value, size);
            uint32_t k = 0;
            int64_t n = 0;
            ParseInteger(s.GetBuffer(), s.GetLength(), k, n);
            // This kind pushes no value, only a number cut to eight bits and handed over as a
            // runtime argument; text without a number gives 0.
            action.PushCommandRuntimeArgument(static_cast<uint8_t>(n));
            break;
        }
        // An unknown kind pushes nothing but its value is still skipped below, so the arguments
        // after it move up by one position.
        default: break;
        }
        // Advances by the full stated length, not by the part that was kept: of a 300-character
        // string 255 characters are used, yet the next header is looked for 300 characters on.
        at += size;
    }
    // Reached from the normal end and from every break alike, so each BeginCommand is paired with
    // one EndCommand.
    action.EndCommand();
}

}  // namespace

// Builds the objects first and links them by tag afterwards, because a description refers to
// others by name and may name one that comes later. Returns false for a null argument or when
// memory was refused. A component that could not be created for another reason is skipped and the
// result is still true.
bool HUDTree::CreateTemplateInstance(const HUDTemplate* hudTemplate, const char* prefixText) {
    if (!hudTemplate || !prefixText) return false;
    const auto& elements = hudTemplate->GetElementDescs();
    const auto& actions = hudTemplate->GetActionDescs();
    const auto& timers = hudTemplate->GetTimerDescs();
    // The instance is made whole or not at all: what it made is kept here, and destroyed again when the heap
    // refused a block on the way (a component, a text, a command left out).
    const Memory::RefusalWatch watch;
    Array<HUDElement*> madeElements;
    Array<HUDTimer*> madeTimers;
    Array<HUDAction*> madeActions;
    // The dot belongs to the prefix and keeps instances apart: destroying "menu" looks for "menu."
    // and so does not match "menu2.ok".
    const String prefix = String(prefixText) + ".";
    // Returns a temporary String, so the GetBuffer() pointers taken from it below are valid only
    // until the end of the statement they appear in.
    auto tagOf = [&prefix](const String& name) { return prefix + name; };
    auto fail = [&]() {
        // A component destroys its children with it: one destroyed that way is no longer the tree's.
        for (uint32_t i = madeElements.GetCount(); i-- > 0;) DestroyElement(madeElements[i]);
        // Works from the lists of this call and not from the prefix, so objects that already
        // carried the same prefix are left alone.
        for (uint32_t i = madeActions.GetCount(); i-- > 0;) DestroyAction(madeActions[i]);
        for (uint32_t i = madeTimers.GetCount(); i-- > 0;) DestroyTimer(madeTimers[i]);
        Log::ErrorF(0, "Could not create template instance '%s' : no memory left", prefixText);
        return false;
    };
    // Room for every description is reserved before anything is created. Each loop adds at most
    // one object per description, so recording an object needs no further memory and fail() can
    // find all of them.
    if (!madeElements.Reserve(elements.GetCount()) || !madeTimers.Reserve(timers.GetCount()) ||
        !madeActions.Reserve(actions.GetCount()) || watch.Refused())
        return fail();

    // 1. Components.
    for (uint32_t i = 0; i < elements.GetCount(); ++i) {
        const HUDTemplate::ElementDesc& d = *elements.GetAt(i);
        HUDElement* e = CreateElement(d.Type, tagOf(elements.GetKeyAt(i)).GetBuffer());
        // After a skip the indexes of madeElements no longer match those of the descriptions,
        // which is why the later steps look components up by tag and test for null.
        if (!e) continue;
        madeElements.Add(e);
        e->Origin = d.Origin;
        e->Position = d.Position;
        e->Rotation = d.Rotation;
        e->SetSize(d.Size);
        e->SetVisible((d.Flags & HUDElement::kFlagVisible) != 0);
        e->SetActive((d.Flags & HUDElement::kFlagActive) != 0);
        const uint32_t copied = HUDElement::kFlagAspectInvariant | HUDElement::kFlagTextAntialiasing;
        // Clears just these two bits in the component and takes them from the description; every
        // other bit keeps what creation and the setters above gave it. If the pair were bits 4 and
        // 8, component flags 5 and description flags 10 would give 9.
        e->Flags = (e->Flags & ~copied) | (d.Flags & copied);
        e->SetOpacity(d.Opacity);
        e->SetBackgroundImage(AsTexture(d.BackgroundImage));
        e->BackgroundColor = d.BackgroundColor;
        e->ForegroundColor = d.ForegroundColor;
        e->BorderColor = d.BorderColor;
        e->FillMode = d.FillMode;
        e->ShapeType = d.ShapeType;
        e->ShapeRoundRectangleCornerRadius = d.ShapeRoundRectangleCornerRadius;
        e->SetZOrder(d.ZOrder);
        // Shared by the four types that take the whole text block. The list case copies only
        // height, letter spacing and case, so it does not use it.
        auto copyText = [e, &d]() {
            e->Text = d.Text;
            e->TextHeight = d.TextHeight;
            e->TextLetterSpacing = d.TextLetterSpacing;
            e->TextCase = d.TextCase;
            e->TextHAlignment = d.TextHAlignment;
            e->TextVAlignment = d.TextVAlignment;
        };
        switch (d.Type) {
        case HUDElement::kTypeButton:
            copyText();
            e->ButtonSetFont(AsFont(d.ButtonFont));
            break;
        case HUDElement::kTypeLabel:
            copyText();
            e->LabelSetFont(AsFont(d.LabelFont));
            break;
        case HUDElement::kTypeEdit:
            copyText();
            e->EditSetText(d.Text.GetBuffer());
            e->EditSetFont(AsFont(d.EditFont));
            break;
        case HUDElement::kTypeCheck:
            copyText();
            e->CheckSetFont(AsFont(d.CheckFont));
            e->CheckSetCheckedIcon(AsTexture(d.CheckCheckedIcon));
            e->CheckSetUncheckedIcon(AsTexture(d.CheckUncheckedIcon));
            break;
        case HUDElement::kTypeList:
            e->TextHeight = d.TextHeight;
            e->TextLetterSpacing = d.TextLetterSpacing;
            e->TextCase = d.TextCase;
            e->ListTextLeftMargin = d.ListTextLeftMargin;
            e->ListTextRightMargin = d.ListTextRightMargin;
            e->ListSetTextFont(AsFont(d.ListTextFont));
            e->ListItemsHeight = d.ListItemsHeight;
            e->ListSetItemsBackgroundImage(AsTexture(d.ListItemsBackgroundImage));
            e->ListSetItemsBackgroundImageSelected(AsTexture(d.ListItemsBackgroundImageSelected));
            e->ListItemsBackgroundColorOdd = d.ListItemsBackgroundColorOdd;
            e->ListItemsBackgroundColorEven = d.ListItemsBackgroundColorEven;
            e->ListItemsBackgroundColorSelected = d.ListItemsBackgroundColorSelected;
            e->ListItemsForegroundColorSelected = d.ListItemsForegroundColorSelected;
            e->ListScrollBarBackgroundColor = d.ListScrollBarBackgroundColor;
            e->ListScrollBarForegroundColor = d.ListScrollBarForegroundColor;
            e->ListScrollBarArrowColor = d.ListScrollBarArrowColor;
            e->ListSetScrollBarArrowTopImage(AsTexture(d.ListScrollBarArrowTopImage));
            e->ListSetScrollBarArrowBottomImage(AsTexture(d.ListScrollBarArrowBottomImage));
            e->ListSetScrollBarBackgroundTopImage(AsTexture(d.ListScrollBarBackgroundTopImage));
            e->ListSetScrollBarBackgroundMiddleImage(AsTexture(d.ListScrollBarBackgroundMiddleImage));
            e->ListSetScrollBarBackgroundBottomImage(AsTexture(d.ListScrollBarBackgroundBottomImage));
            e->ListSetScrollBarForegroundTopImage(AsTexture(d.ListScrollBarForegroundTopImage));
            e->ListSetScrollBarForegroundMiddleImage(AsTexture(d.ListScrollBarForegroundMiddleImage));
            e->ListSetScrollBarForegroundBottomImage(AsTexture(d.ListScrollBarForegroundBottomImage));
            // Bits 0x04 and 0x10 are inverted: set, they switch selection and toggling off. With
            // ListFlags 0 both are on and the other three are off; with 0x05 single selection is
            // on and selection itself is off.
            e->ListEnableSingleSelection((d.ListFlags & 0x01) != 0);
            e->ListEnableSmoothScrolling((d.ListFlags & 0x02) != 0);
            e->ListEnableSelection((d.ListFlags & 0x04) == 0);
            e->ListEnableMouseWheelHandling((d.ListFlags & 0x08) != 0);
            e->ListEnableSingleSelectionToggling((d.ListFlags & 0x10) == 0);
            break;
        case HUDElement::kTypeMovie: e->MovieSetClip(As<MOVMovie>(d.Movie, Resource::kMovie)); break;
        case HUDElement::kTypeProgress:
            e->ProgressValue = d.ProgressValue;
            e->Direction = d.ProgressType;
            break;
        case HUDElement::kTypeSlider: {
            e->Direction = d.SliderType;
            e->SliderRangeMin = d.SliderRangeMin;
            e->SliderRangeMax = d.SliderRangeMax;
            // Clamps to the maximum first and the minimum second. In a range of 0 to 100, 120
            // becomes 100 and -5 becomes 0. If the range is reversed the minimum wins: value 7
            // with minimum 10 and maximum 5 gives 10.
            const int16_t upper = d.SliderValue < d.SliderRangeMax ? d.SliderValue : d.SliderRangeMax;
            e->SliderValue = upper > d.SliderRangeMin ? upper : d.SliderRangeMin;
            e->SliderSetThumbImage(AsTexture(d.SliderThumbImage));
            break;
        }
        case HUDElement::kTypeRenderMap: e->RenderMapSetRenderMap(As<GFXRenderMap>(d.RenderMap, Resource::kRenderMap)); break;
        case HUDElement::kTypePixelMap: e->PixelMapSetPixelMap(As<GFXPixelMap>(d.PixelMap, Resource::kPixelMap)); break;
        default: break;
        }
    }
    // 2. Parents.
    for (uint32_t i = 0; i < elements.GetCount(); ++i) {
        const HUDTemplate::ElementDesc& d = *elements.GetAt(i);
        if (d.Parent.IsEmpty()) continue;
        // This needs a pass of its own, since a parent can stand at a later index than its child.
        // If either of the two does not exist, the link is left out.
        HUDElement* parent = GetElementFromTag(tagOf(d.Parent).GetBuffer());
        HUDElement* child = GetElementFromTag(tagOf(elements.GetKeyAt(i)).GetBuffer());
        if (parent && child) parent->SetContainer(child);
    }
    // 3. Timers.
    for (uint32_t i = 0; i < timers.GetCount(); ++i) {
        if (HUDTimer* t = CreateTimer(tagOf(timers.GetKeyAt(i)).GetBuffer())) {
            // The template counts in thousandths of the timer's unit: a period of 1500 becomes
            // 1.5.
            t->Period = static_cast<float>(timers.GetAt(i)->Period) * 0.001f;
            madeTimers.Add(t);
        }
    }
    // 4. Actions, so that every command can name every action of the instance.
    for (uint32_t i = 0; i < actions.GetCount(); ++i) {
        if (HUDAction* action = CreateAction(tagOf(actions.GetKeyAt(i)).GetBuffer())) madeActions.Add(action);
    }
    // 5. Their commands.
    for (uint32_t i = 0; i < actions.GetCount(); ++i) {
        HUDAction* action = GetActionFromTag(tagOf(actions.GetKeyAt(i)).GetBuffer());
        if (!action) continue;
        const Array<String>& lines = actions.GetAt(i)->Commands;
        // Lines are compiled in their stored order, and each adds at most one command.
        for (uint32_t k = 0; k < lines.GetCount(); ++k) CompileCommandLine(*this, *action, prefix, lines[k]);
    }
    // 6. Action references of components.
    auto actionOf = [this, &tagOf](const String& name) -> HUDAction* {
        // Without the test an empty name would be looked up as the bare prefix, such as "menu.".
        return name.IsEmpty() ? nullptr : GetActionFromTag(tagOf(name).GetBuffer());
    };
    for (uint32_t i = 0; i < elements.GetCount(); ++i) {
        const HUDTemplate::ElementDesc& d = *elements.GetAt(i);
        HUDElement* e = GetElementFromTag(tagOf(elements.GetKeyAt(i)).GetBuffer());
        if (!e) continue;
        // An empty name leaves the field as creation set it, whereas a name that matches no action
        // of the instance sets it to null.
        if (!d.OnGainFocusAction.IsEmpty()) e->OnGainFocusAction = actionOf(d.OnGainFocusAction);
        if (!d.OnLooseFocusAction.IsEmpty()) e->OnLooseFocusAction = actionOf(d.OnLooseFocusAction);
        if (!d.OnMouseEnterAction.IsEmpty()) e->OnMouseEnterAction = actionOf(d.OnMouseEnterAction);
        if (!d.OnMouseLeaveAction.IsEmpty()) e->OnMouseLeaveAction = actionOf(d.OnMouseLeaveAction);
        // The two click fields serve several types: edits and sliders keep their change action in
        // OnClickedAction, and a check keeps its checked action in OnClickAction and its unchecked
        // one in OnClickedAction. Their meaning thus depends on the component type.
        switch (d.Type) {
        case HUDElement::kTypeButton:
            if (!d.ButtonOnClickAction.IsEmpty()) e->OnClickAction = actionOf(d.ButtonOnClickAction);
            if (!d.ButtonOnClickedAction.IsEmpty()) e->OnClickedAction = actionOf(d.ButtonOnClickedAction);
            break;
        case HUDElement::kTypeList:
            if (!d.ListOnSelectionChangedAction.IsEmpty())
                e->ListSetOnSelectionChangedAction(actionOf(d.ListOnSelectionChangedAction));
            break;
        case HUDElement::kTypeEdit:
            if (!d.EditOnChangedAction.IsEmpty()) e->OnClickedAction = actionOf(d.EditOnChangedAction);
            break;
        case HUDElement::kTypeSlider:
            if (!d.SliderOnChangedAction.IsEmpty()) e->OnClickedAction = actionOf(d.SliderOnChangedAction);
            break;
        case HUDElement::kTypeCheck:
            if (!d.CheckOnCheckedAction.IsEmpty()) e->OnClickAction = actionOf(d.CheckOnCheckedAction);
            if (!d.CheckOnUncheckedAction.IsEmpty()) e->OnClickedAction = actionOf(d.CheckOnUncheckedAction);
            break;
        default: break;
        }
    }
    // 7. Timer actions.
    for (uint32_t i = 0; i < timers.GetCount(); ++i) {
        if (HUDTimer* t = GetTimerFromTag(tagOf(timers.GetKeyAt(i)).GetBuffer()))
            t->Action = GetActionFromTag(tagOf(timers.GetAt(i)->Action).GetBuffer());
    }
    // One test covers every step since the watch was set up. It has to come before the initial
    // action, because the effects of an action that has run could not be taken back by fail().
    if (watch.Refused()) return fail();
    // 8. The initial action.
    if (!hudTemplate->GetInitialAction().IsEmpty()) CallAction(actionOf(hudTemplate->GetInitialAction()));
    return true;
}

// Finds the instance by tag alone, without any record of what was created. Every live object whose
// tag begins with the prefix and dot goes, including later additions and nested names: "menu"
// takes "menu.ok" as well as "menu.sub.ok".
void HUDTree::DestroyTemplateInstance(const char* prefixText) {
    if (!prefixText) return;
    const String prefix = String(prefixText) + ".";
    // The objects of the instance, each kind from the last tag to the first (the order they go in), destroyed
    // together: one pass over each table, where each used to be looked for in them (150,000 actions took
    // minutes). One at a time, as before, when memory for that runs out.
    Array<HUDElement*> elements;
    Array<HUDAction*> actions;
    Array<HUDTimer*> timers;
    // Turns false at the first object that could not be listed and stays false. The lists are
    // filled completely before anything is destroyed, so the tables do not change under these
    // loops.
    bool listed = true;
    for (uint32_t i = m_elementsByTag.GetCount(); i-- > 0;) {
        if (IsElement(m_elementsByTag.GetAt(i)) && m_elementsByTag.GetKeyAt(i).BeginsWith(prefix))
            listed = elements.Add(m_elementsByTag.GetAt(i)) != Array<HUDElement*>::kInvalidIndex && listed;
    }
    for (uint32_t i = m_actionsByTag.GetCount(); i-- > 0;) {
        if (IsAction(m_actionsByTag.GetAt(i)) && m_actionsByTag.GetKeyAt(i).BeginsWith(prefix))
            listed = actions.Add(m_actionsByTag.GetAt(i)) != Array<HUDAction*>::kInvalidIndex && listed;
    }
    for (uint32_t i = m_timersByTag.GetCount(); i-- > 0;) {
        if (IsTimer(m_timersByTag.GetAt(i)) && m_timersByTag.GetKeyAt(i).BeginsWith(prefix))
            listed = timers.Add(m_timersByTag.GetAt(i)) != Array<HUDTimer*>::kInvalidIndex && listed;
    }
    // An incomplete list stops this line before it destroys anything. If a later call reports
    // failure, the kinds before it have already been handled, so the code below reads the tables
    // again and does not reuse the lists, whose pointers may be stale.
    if (listed && DestroyElements(elements) && DestroyActions(actions) && DestroyTimers(timers)) return;
    // What is left of them, one at a time; a destruction may take others (a container its subtree), so the
    // look starts again from the last tag after each.
    auto destroyLeft = [&prefix](auto& byTag, auto isLive, auto destroy) {
        // Ends only after a full pass without a match. Each destroy must therefore remove the
        // entry or make isLive false for it, or the same entry would be found again forever.
        for (uint32_t i = byTag.GetCount(); i-- > 0;) {
            if (!byTag.GetKeyAt(i).BeginsWith(prefix) || !isLive(byTag.GetAt(i))) continue;
            destroy(byTag.GetAt(i));
            // The loop condition decrements this before use, so the next look is at the new last
            // entry; if the table is now empty, the loop ends.
            i = byTag.GetCount();
        }
    };
    destroyLeft(m_elementsByTag, [this](HUDElement* e) { return IsElement(e); },
                [this](HUDElement* e) { DestroyElementAlone(e); });
    // Keeps the order of the joint destruction above: components, actions, timers. A kind that is
    // already gone simply finds no match here.
    destroyLeft(m_actionsByTag, [this](HUDAction* a) { return IsAction(a); }, [this](HUDAction* a) { DestroyAction(a); });
    destroyLeft(m_timersByTag, [this](HUDTimer* t) { return IsTimer(t); }, [this](HUDTimer* t) { DestroyTimer(t); });
}

}  // namespace EngineCore
