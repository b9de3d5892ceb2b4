/*
 * Stores named element, action and timer descriptions in three string-keyed tables and moves them
 * to and from a chunked binary file. Loading reads the initial action, then elements, actions and
 * timers, in the order saving writes them, and puts each accepted record in its table under its
 * name. Element records hold resource pointers, fetched by name while reading; one list of
 * reference slots serves both releasing and reporting them. Parents are named by string, so a
 * subtree is found by comparing names. Table changes set the modified flag; a finished load or
 * successful save clears it.
 */
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstring>

namespace EngineCore {

namespace {

// Most "0"s appended to a record name that is taken before the record is dropped.
constexpr uint32_t kMaxNameSuffix = 256;

// Null when the allocation fails, which callers check. A description made here goes back through
// Memory::Free with the same second argument, true.
template <typename T> T* NewDesc() {
    T* d = nullptr;
    if (!Memory::Alloc(d, true, __FILE__, __LINE__, MemoryTag::None)) return nullptr;
    return d;
}

// Reads a resource name and fetches the resource under the current pack; null (logged) when it cannot.
Resource* ReadReference(File& file, uint32_t type) {
    String name;
    file >> name;
    // An empty name is what WriteReference stores for a null pointer, so it means "no resource"
    // and is not logged.
    if (name.IsEmpty()) return nullptr;
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel->GetResourceFactory();
    // The file holds the name without its pack; the current pack is put in front for the lookup.
    // The pointer goes into the record as it comes back, and FreeElementDesc releases it later.
    Resource* resource = factory ? factory->GetResource(type, kernel->GetCurrentPack() + name) : nullptr;
    if (resource) return resource;
    switch (type) {
    case Resource::kFont: Log::ErrorF(0, "Could not load font : '%s'", name.GetBuffer()); break;
    case Resource::kTexture: Log::ErrorF(0, "Could not load texture : '%s'", name.GetBuffer()); break;
    case Resource::kMovie: Log::ErrorF(0, "Could not load movie : '%s'", name.GetBuffer()); break;
    case Resource::kRenderMap: Log::ErrorF(0, "Could not load rendermap : '%s'", name.GetBuffer()); break;
    default: Log::ErrorF(0, "Could not load pixelmap : '%s'", name.GetBuffer()); break;
    }
    return nullptr;
}

// A null resource still writes a string, an empty one, so that the fields behind it keep their
// place in the record.
void WriteReference(File& file, const Resource* resource) { file << (resource ? resource->GetName() : String()); }

// Where the innermost chunk's content ends (the reader stops there).
uint32_t ChunkEnd(File& file) { return file.GetCursor() + file.GetCurrentChunkSize(); }

// Guards the record loops against a count larger than the data present. It is tested before a
// record or line starts, not between the fields of one.
bool MoreToRead(File& file, uint32_t end) { return !file.HasFailed() && file.GetCursor() < end; }

}  // namespace

// Fills two parallel arrays: the address of each resource pointer in this description and the
// resource type it holds. Callers get addresses rather than values so that FreeElementDesc can
// clear the pointers in place; they are valid only as long as the description lives. A new
// resource field needs an entry in both arrays and a larger kReferenceCount, or it is neither
// released nor found by SearchReferencedResources.
void HUDTemplate::ElementDesc::GetReferences(Resource** slots[kReferenceCount], uint32_t types[kReferenceCount]) {
    Resource** all[kReferenceCount] = {&BackgroundImage,
                                       &LabelFont,
                                       &EditFont,
                                       &CheckFont,
                                       &CheckCheckedIcon,
                                       &CheckUncheckedIcon,
                                       &ButtonFont,
                                       &ListTextFont,
                                       &Movie,
                                       &RenderMap,
                                       &PixelMap,
                                       &ListItemsBackgroundImage,
                                       &ListItemsBackgroundImageSelected,
                                       &ListScrollBarArrowBottomImage,
                                       &ListScrollBarArrowTopImage,
                                       &ListScrollBarBackgroundBottomImage,
                                       &ListScrollBarBackgroundMiddleImage,
                                       &ListScrollBarBackgroundTopImage,
                                       &ListScrollBarForegroundBottomImage,
                                       &ListScrollBarForegroundMiddleImage,
                                       &ListScrollBarForegroundTopImage,
                                       &SliderThumbImage};
    // Matched to the array above by position alone: index 8, for example, is &Movie there and
    // kMovie here. Inserting in one array without the other shifts the types of all later slots.
    const uint32_t kinds[kReferenceCount] = {kTexture, kFont,    kFont,      kFont,     kTexture, kTexture,
                                             kFont,    kFont,    kMovie,     kRenderMap, kPixelMap, kTexture,
                                             kTexture, kTexture, kTexture,   kTexture,  kTexture, kTexture,
                                             kTexture, kTexture, kTexture,   kTexture};
    for (uint32_t i = 0; i < kReferenceCount; ++i) {
        slots[i] = all[i];
        types[i] = kinds[i];
    }
}

bool HUDTemplate::Create(Resource*& out) {
    out = new HUDTemplate();
    if (!out) Log::Warning(0, "Not enougth memory to allocate hud template");
    return out != nullptr;
}

HUDTemplate::HUDTemplate() : Resource(kHUDTemplate) { SetFlags(kSavable); }

// The tables hold bare pointers, so the descriptions are destroyed one by one. The first entry is
// taken each time because a removal moves the others, and destroying one element can take several
// entries out at once.
HUDTemplate::~HUDTemplate() {
    while (!m_elementDescs.IsEmpty()) DestroyElementDesc(m_elementDescs.GetKeyAt(0));
    while (!m_actionDescs.IsEmpty()) DestroyActionDesc(m_actionDescs.GetKeyAt(0));
    while (!m_timerDescs.IsEmpty()) DestroyTimerDesc(m_timerDescs.GetKeyAt(0));
}

// Descriptions ----------------------------------------------------------------------------------------------

bool HUDTemplate::InsertElementDesc(const String& name, ElementDesc* d) {
    // On false the caller still owns the description: CreateElementDesc frees it, while
    // LoadElementDescs tries again under another name.
    if (name.IsEmpty() || !m_elementDescs.Add(name, d)) return false;
    SetFlags(kModified);
    return true;
}

HUDTemplate::ElementDesc* HUDTemplate::CreateElementDesc(const String& name, uint8_t type) {
    // Names are unique within the table, so a taken one gives null before anything is allocated.
    if (name.IsEmpty() || m_elementDescs.Contains(name)) return nullptr;
    ElementDesc* d = NewDesc<ElementDesc>();
    if (!d) return nullptr;
    d->Type = type;
    if (!InsertElementDesc(name, d)) {
        // A plain free is enough here, as no resource has been fetched into the new record yet.
        Memory::Free(d, true);
        return nullptr;
    }
    return d;
}

HUDTemplate::ActionDesc* HUDTemplate::CreateActionDesc(const String& name) { return CreateDesc(m_actionDescs, name); }

HUDTemplate::TimerDesc* HUDTemplate::CreateTimerDesc(const String& name) { return CreateDesc(m_timerDescs, name); }

// Shared by actions and timers. Null means an empty or taken name or a failed allocation or
// insertion; the table is then unchanged and the modified flag is not touched.
template <typename T> T* HUDTemplate::CreateDesc(StringHashTable<T*>& table, const String& name) {
    if (name.IsEmpty() || table.Contains(name)) return nullptr;
    T* d = NewDesc<T>();
    if (!d) return nullptr;
    if (!table.Add(name, d)) {
        Memory::Free(d, true);
        return nullptr;
    }
    SetFlags(kModified);
    return d;
}

// Drops the reference in each slot before freeing the memory. The caller takes the table entry out
// itself, or has none yet when a loaded record could not be stored.
void HUDTemplate::FreeElementDesc(ElementDesc* d) {
    Resource** slots[kReferenceCount];
    uint32_t types[kReferenceCount];
    d->GetReferences(slots, types);
    for (Resource** slot : slots) ReplaceReference(*slot, static_cast<Resource*>(nullptr));
    Memory::Free(d, true);
}

void HUDTemplate::DestroyElementDesc(const String& name) {
    // The description and everything below it, found level by level; a parent chain that loops back is
    // taken once.
    Array<String> doomed;
    // The list keeps its own copies of the names, so the removals below cannot disturb them, even
    // when the argument is a key of the table, as in the destructor.
    doomed.Add(name);
    // The list grows while it is walked. With B and C under A, and D under B, it becomes A, then A
    // B C, then A B C D; the walk ends when no entry adds another.
    for (uint32_t i = 0; i < doomed.GetCount(); ++i) {
        for (uint32_t k = 0; k < m_elementDescs.GetCount(); ++k) {
            const String& child = m_elementDescs.GetKeyAt(k);
            uint32_t seen;
            if (m_elementDescs.GetAt(k)->Parent == doomed[i] && !doomed.Search(child, seen)) doomed.Add(child);
        }
    }
    // Children go before their parents.
    for (uint32_t i = doomed.GetCount(); i-- > 0;) {
        // Walking backwards frees D, C, B, A in that example. The index is looked up again for
        // each name, because every removal shifts positions in the table.
        uint32_t index;
        if (!m_elementDescs.SearchIndex(doomed[i], index)) continue;
        FreeElementDesc(m_elementDescs.GetAt(index));
        m_elementDescs.RemoveAt(index);
        SetFlags(kModified);
    }
}

void HUDTemplate::DestroyActionDesc(const String& name) { DestroyDesc(m_actionDescs, name); }

void HUDTemplate::DestroyTimerDesc(const String& name) { DestroyDesc(m_timerDescs, name); }

// Counterpart of CreateDesc; an unknown name changes nothing. The name may be the table's own key,
// so it is not used again after RemoveAt.
template <typename T> void HUDTemplate::DestroyDesc(StringHashTable<T*>& table, const String& name) {
    uint32_t index;
    if (!table.SearchIndex(name, index)) return;
    T* d = table.GetAt(index);
    Memory::Free(d, true);
    table.RemoveAt(index);
    SetFlags(kModified);
}

// The file ----------------------------------------------------------------------------------------------

bool HUDTemplate::Load() {
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kFileVersion)) return false;
    // A file with a higher number is read with the newest layout known here.
    if (version > kFileVersion) version = kFileVersion;
    file.BeginReadChunk();
    String initial;
    file >> initial;
    m_initialAction = initial;
    file.EndReadChunk();
    LoadElementDescs(file, version);
    LoadActionDescs(file, version);
    LoadTimerDescs(file, version);
    // Each description inserted by the loaders has set the modified flag, although the template
    // now equals its file.
    ClearFlags(kModified);
    file.Close();
    return true;
}

bool HUDTemplate::Save() {
    File file;
    if (!OpenForSave(file, kFileVersion)) return false;
    file.BeginWriteChunk();
    file << m_initialAction;
    file.EndWriteChunk();
    bool saved = SaveElementDescs(file);
    // The call stands to the left of && so that this section is written even when an earlier one
    // failed; the failure is still carried along in saved.
    saved = SaveActionDescs(file) && saved;
    saved = SaveTimerDescs(file) && saved;
    // Close comes first in the condition, so the file is closed in either case. After a failure
    // the template stays marked as modified.
    if (!file.Close() || !saved) return false;
    ClearFlags(kModified);
    return true;
}

bool HUDTemplate::LoadElementDescs(File& file, uint8_t version) {
    if (!file.BeginReadChunk()) return false;
    // Has to be taken right after the chunk is opened, while the cursor is at the start of its
    // content: a cursor of 100 and a size of 40 give an end of 140.
    const uint32_t end = ChunkEnd(file);
    uint32_t count = 0;
    file >> count;
    for (uint32_t i = 0; i < count && MoreToRead(file, end); ++i) {
        String name;
        uint8_t type = 0;
        file >> name >> type;
        ElementDesc* d = NewDesc<ElementDesc>();
        if (!d) break;
        d->Type = type;
        // The whole record is read before its name is tried, so the cursor stands at the next
        // record whatever happens to this one.
        ReadElementRecord(file, version, *d);
        // A taken or empty name gets "0"s appended until it is free.
        bool stored = false;
        // A second "Menu" is tried as "Menu", then "Menu0", then "Menu00", up to 256 zeros; an
        // empty name becomes "0" if that is free. Parent names are not rewritten, so children that
        // name "Menu" belong to the first one.
        for (uint32_t suffix = 0; suffix <= kMaxNameSuffix && !stored; ++suffix) {
            stored = InsertElementDesc(name, d);
            if (!stored) name += '0';
        }
        // The record may already hold fetched resources, so it needs the release that
        // FreeElementDesc does and not just a plain free.
        if (!stored) FreeElementDesc(d);
    }
    file.EndReadChunk();
    return true;
}

// Reads the fields in exactly the order WriteElementRecord writes them; the stream has no field
// names, so one field too many or too few shifts everything after it. Each test on v marks the
// file version from which a field is present, and a new field needs such a test as well as a
// higher kFileVersion.
void HUDTemplate::ReadElementRecord(File& file, uint8_t v, ElementDesc& d) {
    // Takes up a float that the record contains but the description does not keep; the writer puts
    // 0.0f there.
    float reserved = 0.0f;
    file >> d.Parent >> d.Flags;
    if (v >= 5) file >> d.Origin;
    file >> d.Position >> d.Size >> d.Rotation >> reserved >> d.Opacity >> d.FillMode;
    if (v >= 7) file >> d.Reserved;
    file >> d.ShapeType >> d.ZOrder;
    // Files before version 4 lack the radius and get 0.05, the value a new HUDElement starts with.
    if (v >= 4) file >> d.ShapeRoundRectangleCornerRadius;
    else d.ShapeRoundRectangleCornerRadius = 0.05f;
    file >> d.BackgroundColor >> d.ForegroundColor >> d.BorderColor;
    d.BackgroundImage = ReadReference(file, kTexture);
    if (v >= 2) file >> d.OnGainFocusAction >> d.OnLooseFocusAction >> d.OnMouseEnterAction >> d.OnMouseLeaveAction;
    auto readText = [&file, &d]() {
        file >> d.Text >> d.TextHeight >> d.TextLetterSpacing >> d.TextCase >> d.TextHAlignment >> d.TextVAlignment;
    };
    // The cases are the values of HUDElement::Type. What follows in the file depends on the type
    // read just before the record, so the type must be set in the description first.
    switch (d.Type) {
    case 2:
        readText();
        // A version 0 button ends after its text. Versions 1 and 2 add the font and the clicked
        // action; from version 3 the click action stands between those two.
        if (v >= 1) {
            d.ButtonFont = ReadReference(file, kFont);
            if (v >= 3) file >> d.ButtonOnClickAction;
            file >> d.ButtonOnClickedAction;
        }
        break;
    case 3:
        // A list has no text or alignments of its own, so it reads single fields here instead of
        // using readText.
        file >> d.ListFlags >> d.TextHeight >> d.TextLetterSpacing >> d.TextCase >> d.ListTextLeftMargin >>
            d.ListTextRightMargin;
        d.ListTextFont = ReadReference(file, kFont);
        file >> d.ListOnSelectionChangedAction >> d.ListItemsHeight;
        if (v >= 6) {
            d.ListItemsBackgroundImage = ReadReference(file, kTexture);
            d.ListItemsBackgroundImageSelected = ReadReference(file, kTexture);
            file >> d.ListItemsBackgroundColorOdd >> d.ListItemsBackgroundColorEven >> d.ListItemsBackgroundColorSelected >>
                d.ListItemsForegroundColorSelected >> d.ListScrollBarBackgroundColor >> d.ListScrollBarForegroundColor >>
                d.ListScrollBarArrowColor;
            // In the file the images go from top to bottom, while GetReferences names the bottom
            // ones first. The two orders are independent; only the writer's order matters here.
            d.ListScrollBarArrowTopImage = ReadReference(file, kTexture);
            d.ListScrollBarArrowBottomImage = ReadReference(file, kTexture);
            d.ListScrollBarBackgroundTopImage = ReadReference(file, kTexture);
            d.ListScrollBarBackgroundMiddleImage = ReadReference(file, kTexture);
            d.ListScrollBarBackgroundBottomImage = ReadReference(file, kTexture);
            d.ListScrollBarForegroundTopImage = ReadReference(file, kTexture);
            d.ListScrollBarForegroundMiddleImage = ReadReference(file, kTexture);
            d.ListScrollBarForegroundBottomImage = ReadReference(file, kTexture);
        } else {
            // Lists from before version 6 get the same colours that a new HUDElement has.
            d.ListItemsBackgroundColorOdd = 0x444444CCu;
            d.ListItemsBackgroundColorEven = 0x444444CCu;
            d.ListItemsBackgroundColorSelected = 0x444444FFu;
            d.ListItemsForegroundColorSelected = 0xFFFF00FFu;
            d.ListScrollBarBackgroundColor = 0x000000FFu;
            d.ListScrollBarForegroundColor = 0x666666FFu;
            d.ListScrollBarArrowColor = 0x555555FFu;
        }
        break;
    case 4:
        readText();
        if (v >= 1) d.LabelFont = ReadReference(file, kFont);
        break;
    case 6:
        readText();
        if (v >= 1) {
            d.EditFont = ReadReference(file, kFont);
            file >> d.EditOnChangedAction;
        }
        break;
    case 7: d.Movie = ReadReference(file, kMovie); break;
    case 8: file >> d.ProgressValue >> d.ProgressType; break;
    case 11:
        file >> d.SliderType >> d.SliderRangeMin >> d.SliderRangeMax >> d.SliderValue >> d.SliderOnChangedAction;
        d.SliderThumbImage = ReadReference(file, kTexture);
        break;
    case 12: d.RenderMap = ReadReference(file, kRenderMap); break;
    case 14: d.PixelMap = ReadReference(file, kPixelMap); break;
    case 15:
        readText();
        d.CheckFont = ReadReference(file, kFont);
        file >> d.CheckOnCheckedAction >> d.CheckOnUncheckedAction;
        d.CheckCheckedIcon = ReadReference(file, kTexture);
        d.CheckUncheckedIcon = ReadReference(file, kTexture);
        break;
    // Types without a case, such as containers (1) and pictures (5), have nothing after the common
    // fields. The writer must leave out the same types.
    default: break;
    }
}

bool HUDTemplate::SaveElementDescs(File& file) {
    if (!file.BeginWriteChunk()) return false;
    // This count is 32 bits wide, unlike the 16-bit counts of the action and timer sections, and
    // the loader reads it at that width.
    file << m_elementDescs.GetCount();
    for (uint32_t i = 0; i < m_elementDescs.GetCount(); ++i) {
        ElementDesc& d = *m_elementDescs.GetAt(i);
        // A parent outside the template is forgotten.
        if (!m_elementDescs.Contains(d.Parent)) d.Parent.Empty();
        file << m_elementDescs.GetKeyAt(i) << d.Type;
        WriteElementRecord(file, d);
    }
    file.EndWriteChunk();
    return true;
}

// Writes the newest layout without version tests, so a template loaded from an older file is saved
// in the current one. A change here needs the same change in ReadElementRecord.
void HUDTemplate::WriteElementRecord(File& file, const ElementDesc& d) const {
    // The constant 0.0f fills the place of the float that the reader discards; the suffix matters,
    // since a double would have another size.
    file << d.Parent << d.Flags << d.Origin << d.Position << d.Size << d.Rotation << 0.0f << d.Opacity << d.FillMode
         << d.Reserved << d.ShapeType << d.ZOrder << d.ShapeRoundRectangleCornerRadius << d.BackgroundColor
         << d.ForegroundColor << d.BorderColor;
    WriteReference(file, d.BackgroundImage);
    file << d.OnGainFocusAction << d.OnLooseFocusAction << d.OnMouseEnterAction << d.OnMouseLeaveAction;
    auto writeText = [&file, &d]() {
        file << d.Text << d.TextHeight << d.TextLetterSpacing << d.TextCase << d.TextHAlignment << d.TextVAlignment;
    };
    switch (d.Type) {
    case 2:
        writeText();
        WriteReference(file, d.ButtonFont);
        file << d.ButtonOnClickAction << d.ButtonOnClickedAction;
        break;
    case 3:
        file << d.ListFlags << d.TextHeight << d.TextLetterSpacing << d.TextCase << d.ListTextLeftMargin
             << d.ListTextRightMargin;
        WriteReference(file, d.ListTextFont);
        file << d.ListOnSelectionChangedAction << d.ListItemsHeight;
        WriteReference(file, d.ListItemsBackgroundImage);
        WriteReference(file, d.ListItemsBackgroundImageSelected);
        file << d.ListItemsBackgroundColorOdd << d.ListItemsBackgroundColorEven << d.ListItemsBackgroundColorSelected
             << d.ListItemsForegroundColorSelected << d.ListScrollBarBackgroundColor << d.ListScrollBarForegroundColor
             << d.ListScrollBarArrowColor;
        WriteReference(file, d.ListScrollBarArrowTopImage);
        WriteReference(file, d.ListScrollBarArrowBottomImage);
        WriteReference(file, d.ListScrollBarBackgroundTopImage);
        WriteReference(file, d.ListScrollBarBackgroundMiddleImage);
        WriteReference(file, d.ListScrollBarBackgroundBottomImage);
        WriteReference(file, d.ListScrollBarForegroundTopImage);
        WriteReference(file, d.ListScrollBarForegroundMiddleImage);
        WriteReference(file, d.ListScrollBarForegroundBottomImage);
        break;
    case 4:
        writeText();
        WriteReference(file, d.LabelFont);
        break;
    case 6:
        writeText();
        WriteReference(file, d.EditFont);
        file << d.EditOnChangedAction;
        break;
    case 7: WriteReference(file, d.Movie); break;
    case 8: file << d.ProgressValue << d.ProgressType; break;
    case 11:
        file << d.SliderType << d.SliderRangeMin << d.SliderRangeMax << d.SliderValue << d.SliderOnChangedAction;
        WriteReference(file, d.SliderThumbImage);
        break;
    case 12: WriteReference(file, d.RenderMap); break;
    case 14: WriteReference(file, d.PixelMap); break;
    case 15:
        writeText();
        WriteReference(file, d.CheckFont);
        file << d.CheckOnCheckedAction << d.CheckOnUncheckedAction;
        WriteReference(file, d.CheckCheckedIcon);
        WriteReference(file, d.CheckUncheckedIcon);
        break;
    default: break;
    }
}

bool HUDTemplate::LoadActionDescs(File& file, uint8_t) {
    if (!file.BeginReadChunk()) return false;
    const uint32_t end = ChunkEnd(file);
    // The width must match the unsigned short that SaveActionDescs writes.
    uint16_t count = 0;
    file >> count;
    for (uint32_t i = 0; i < count && MoreToRead(file, end); ++i) {
        String name;
        uint16_t lines = 0;
        file >> name >> lines;
        // A record whose name is empty or taken is read and dropped.
        ActionDesc* d = CreateActionDesc(name);
        // The lines are read even when there is no description to take them; otherwise the next
        // record would start in the middle of this one.
        for (uint32_t k = 0; k < lines && MoreToRead(file, end); ++k) {
            String line;
            file >> line;
            // Empty lines are read past and not stored.
            if (d && !line.IsEmpty()) d->Commands.Add(line);
        }
    }
    file.EndReadChunk();
    return true;
}

bool HUDTemplate::SaveActionDescs(File& file) const {
    if (!file.BeginWriteChunk()) return false;
    // The file's counts are 16-bit: descriptions and lines past 65535 are not written.
    const uint32_t count = m_actionDescs.GetCount() < 0xFFFF ? m_actionDescs.GetCount() : 0xFFFF;
    // The limit keeps the number written equal to the records that follow. Without it, 65537
    // descriptions would be stored as a count of 1.
    file << static_cast<unsigned short>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const ActionDesc& d = *m_actionDescs.GetAt(i);
        // The loop below uses the same limited number, so a long action loses its last lines but
        // the next record still starts where the reader expects it.
        const uint32_t lines = d.Commands.GetCount() < 0xFFFF ? d.Commands.GetCount() : 0xFFFF;
        file << m_actionDescs.GetKeyAt(i) << static_cast<unsigned short>(lines);
        for (uint32_t k = 0; k < lines; ++k) file << d.Commands[k];
    }
    file.EndWriteChunk();
    return true;
}

bool HUDTemplate::LoadTimerDescs(File& file, uint8_t) {
    if (!file.BeginReadChunk()) return false;
    const uint32_t end = ChunkEnd(file);
    uint16_t count = 0;
    file >> count;
    for (uint32_t i = 0; i < count && MoreToRead(file, end); ++i) {
        String name, action;
        uint32_t period = 0;
        file >> name >> period >> action;
        // All three fields have been read by now, so a timer with an empty or taken name is
        // dropped without disturbing the next one.
        if (TimerDesc* d = CreateTimerDesc(name)) {
            d->Period = period;
            d->Action = action;
        }
    }
    file.EndReadChunk();
    return true;
}

bool HUDTemplate::SaveTimerDescs(File& file) const {
    if (!file.BeginWriteChunk()) return false;
    // Limited to 65535 for the same reason as the action count.
    const uint32_t count = m_timerDescs.GetCount() < 0xFFFF ? m_timerDescs.GetCount() : 0xFFFF;
    file << static_cast<unsigned short>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const TimerDesc& d = *m_timerDescs.GetAt(i);
        file << m_timerDescs.GetKeyAt(i) << d.Period << d.Action;
    }
    file.EndWriteChunk();
    return true;
}

// Adds a type and name entry for each matching resource the elements point to, then asks the
// resources themselves for what they refer to. Returns true when at least one entry was new; a
// resource used by several elements is listed once.
bool HUDTemplate::SearchReferencedResources(Type filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                            bool recursiveFlag) const {
    bool added = false;
    for (uint32_t i = 0; i < m_elementDescs.GetCount(); ++i) {
        Resource** slots[kReferenceCount];
        uint32_t types[kReferenceCount];
        m_elementDescs.GetAt(i)->GetReferences(slots, types);
        for (uint32_t k = 0; k < kReferenceCount; ++k) {
            const Resource* r = *slots[k];
            if (!r) continue;
            // The type has to match the filter, or the filter be kAnyType; with onlyModified the
            // resource must also be modified. The add stands before || so that it still runs once
            // added is true.
            if ((filter == types[k] || filter == kAnyType) && (!onlyModified || r->IsModified()))
                added = references.AddIfNotPresent(ResourceRef(static_cast<uint8_t>(types[k]), r->GetName())) || added;
            // Every resource except a texture is searched further, even when it did not match
            // itself: with a texture filter a font is not listed, but the textures it reports are.
            if (types[k] != kTexture) {
                // Only fonts receive the caller's recursive flag; movies, render maps and pixel
                // maps are searched with false.
                const bool nestedFlag = types[k] == kFont ? recursiveFlag : false;
                added = r->SearchReferencedResources(filter, references, onlyModified, nestedFlag) || added;
            }
        }
    }
    return added;
}

}  // namespace EngineCore
