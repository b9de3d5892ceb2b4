/*
 * Keeps a table of named values of different types and stores it as a binary file: a magic string,
 * a version byte, the entry count, then one sized chunk per entry with name, kind and value. An
 * Entry is a union whose living member is told by its kind, so SetKind must come before ReadValue.
 * Load passes over the chunks twice, first for names and positions, then for the values it keeps,
 * and only then fills the table. The header kind comes from the kernel, is replaced by that of a
 * loaded file, and decides the magic that Save writes.
 */
#include "EngineCore/LowLevel/Resource/EditionData.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/KeyOrder.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace EngineCore {

namespace {

constexpr uint32_t kSaveReserve = 0x100000;
constexpr uint8_t kFileVersion = 1;

// Bytes the file still holds before limit.
uint32_t BytesBefore(const File& file, uint32_t limit) {
    // The limit comes from a chunk size in the file and may lie beyond the data, so the nearer end
    // counts. Cursor 100, limit 160 and 140 bytes of data leave 40.
    const uint32_t end = limit < file.GetBuffer().GetDataSize() ? limit : file.GetBuffer().GetDataSize();
    return file.GetCursor() < end ? end - file.GetCursor() : 0;
}

// How a value travels in the file: int8_t goes through the File's char operations.
template <typename T> struct Wire { using Type = T; };
template <> struct Wire<int8_t> { using Type = char; };

// A u32 count, then count values; false when the count cannot fit before limit or memory runs out.
template <typename T> bool ReadArray(File& file, Array<T, 0>& array, uint32_t limit) {
    uint32_t count = 0;
    file >> count;
    // The smallest encoding of an element: 4 bytes for a String (its count), the width for a number.
    const uint32_t smallest = std::is_same<T, String>::value ? 4 : static_cast<uint32_t>(sizeof(T));
    // Dividing the room avoids a product that could wrap: 0x40000001 elements of 4 bytes would
    // look like 4 bytes. With 40 bytes left, at most 20 uint16_t values are accepted.
    if (count > BytesBefore(file, limit) / smallest) return false;
    // Reserved at once: growing step by step would copy the elements again and again.
    if (!array.Reserve(count) || array.AddEmpty(count, true) == Array<T, 0>::kInvalidIndex) return false;
    for (uint32_t i = 0; i < count; ++i) {
        // Values are stored from index 0, so the array must be empty on entry, as it is right
        // after SetKind has created it.
        typename Wire<T>::Type value;
        file >> value;
        array[i] = static_cast<T>(value);
    }
    return true;
}

// The counterpart of ReadArray; the count's width and the element encoding have to change in both
// together.
template <typename T> void WriteArray(File& file, const Array<T, 0>& array) {
    file << array.GetCount();
    for (uint32_t i = 0; i < array.GetCount(); ++i) file << static_cast<typename Wire<T>::Type>(array[i]);
}

}  // namespace

// ---- entries ----

void EditionData::Entry::SetKind(uint8_t kind) {
    // The same kind keeps its present value. To start afresh, go through kEmpty first, as
    // operator= does.
    if (kind == m_kind) return;
    // String and the arrays own memory and need their destructor while the old kind is still
    // known. The plain numbers need nothing.
    switch (m_kind) {
    case kString: m_value.string.~String(); break;
    case kStringArray: m_value.strings.~Array(); break;
    case kUInt8Array: m_value.u8s.~Array(); break;
    case kUInt16Array: m_value.u16s.~Array(); break;
    case kUInt32Array: m_value.u32s.~Array(); break;
    case kInt8Array: m_value.s8s.~Array(); break;
    case kInt16Array: m_value.s16s.~Array(); break;
    case kInt32Array: m_value.s32s.~Array(); break;
    case kFloatArray: m_value.f32s.~Array(); break;
    default: break;
    }
    // Clears the remains of the old member, so a number kind starts at 0.
    std::memset(static_cast<void*>(&m_value), 0, sizeof(m_value));
    m_kind = kind;
    // Union members are not constructed by themselves. Using a String or an array before this
    // would work on raw bytes.
    switch (kind) {
    case kString: new (&m_value.string) String(); break;
    case kStringArray: new (&m_value.strings) Array<String, 0>(); break;
    case kUInt8Array: new (&m_value.u8s) Array<uint8_t, 0>(); break;
    case kUInt16Array: new (&m_value.u16s) Array<uint16_t, 0>(); break;
    case kUInt32Array: new (&m_value.u32s) Array<uint32_t, 0>(); break;
    case kInt8Array: new (&m_value.s8s) Array<int8_t, 0>(); break;
    case kInt16Array: new (&m_value.s16s) Array<int16_t, 0>(); break;
    case kInt32Array: new (&m_value.s32s) Array<int32_t, 0>(); break;
    case kFloatArray: new (&m_value.f32s) Array<float, 0>(); break;
    default: break;
    }
}

EditionData::Entry& EditionData::Entry::operator=(const Entry& other) {
    // Without this test, assigning an entry to itself would destroy its value in the next line
    // before copying it.
    if (&other == this) return *this;
    // Passing through kEmpty releases the old value even when both kinds are equal, where SetKind
    // alone would do nothing.
    SetKind(kEmpty);
    SetKind(other.m_kind);
    switch (m_kind) {
    case kString: m_value.string = other.m_value.string; break;
    case kStringArray: m_value.strings.Copy(other.m_value.strings); break;
    case kUInt8Array: m_value.u8s.Copy(other.m_value.u8s); break;
    case kUInt16Array: m_value.u16s.Copy(other.m_value.u16s); break;
    case kUInt32Array: m_value.u32s.Copy(other.m_value.u32s); break;
    case kInt8Array: m_value.s8s.Copy(other.m_value.s8s); break;
    case kInt16Array: m_value.s16s.Copy(other.m_value.s16s); break;
    case kInt32Array: m_value.s32s.Copy(other.m_value.s32s); break;
    case kFloatArray: m_value.f32s.Copy(other.m_value.f32s); break;
    // Numbers own nothing, so the bytes of the union are copied whole, whichever number member is
    // in use.
    default: std::memcpy(static_cast<void*>(&m_value), &other.m_value, sizeof(m_value)); break;
    }
    return *this;
}

// Reads into the member chosen by the current kind. False can come only from an array whose count
// does not fit before limit or whose memory cannot be had; limit plays no part for the other
// kinds.
bool EditionData::Entry::ReadValue(File& file, uint32_t limit) {
    switch (m_kind) {
    case kString: file >> m_value.string; return true;
    case kUInt8: file >> m_value.u8; return true;
    case kUInt16: file >> m_value.u16; return true;
    case kUInt32: file >> m_value.u32; return true;
    case kInt8: {
        char value = 0;
        file >> value;
        m_value.s8 = static_cast<int8_t>(value);
        return true;
    }
    case kInt16: file >> m_value.s16; return true;
    case kInt32: file >> m_value.s32; return true;
    case kFloat: file >> m_value.f32; return true;
    case kStringArray: return ReadArray(file, m_value.strings, limit);
    case kUInt8Array: return ReadArray(file, m_value.u8s, limit);
    case kUInt16Array: return ReadArray(file, m_value.u16s, limit);
    case kUInt32Array: return ReadArray(file, m_value.u32s, limit);
    case kInt8Array: return ReadArray(file, m_value.s8s, limit);
    case kInt16Array: return ReadArray(file, m_value.s16s, limit);
    case kInt32Array: return ReadArray(file, m_value.s32s, limit);
    case kFloatArray: return ReadArray(file, m_value.f32s, limit);
    // An empty entry takes no bytes; in Load the end of its chunk skips whatever follows the kind.
    default: return true;
    }
}

// Must mirror ReadValue case by case, since the file holds nothing but the kind to tell how the
// bytes are to be read. An empty entry writes no value.
void EditionData::Entry::WriteValue(File& file) const {
    switch (m_kind) {
    case kString: file << m_value.string; break;
    case kUInt8: file << m_value.u8; break;
    case kUInt16: file << m_value.u16; break;
    case kUInt32: file << m_value.u32; break;
    case kInt8: file << static_cast<char>(m_value.s8); break;
    case kInt16: file << m_value.s16; break;
    case kInt32: file << m_value.s32; break;
    case kFloat: file << m_value.f32; break;
    case kStringArray: WriteArray(file, m_value.strings); break;
    case kUInt8Array: WriteArray(file, m_value.u8s); break;
    case kUInt16Array: WriteArray(file, m_value.u16s); break;
    case kUInt32Array: WriteArray(file, m_value.u32s); break;
    case kInt8Array: WriteArray(file, m_value.s8s); break;
    case kInt16Array: WriteArray(file, m_value.s16s); break;
    case kInt32Array: WriteArray(file, m_value.s32s); break;
    case kFloatArray: WriteArray(file, m_value.f32s); break;
    default: break;
    }
}

// ---- the set ----

EditionData::EditionData() : m_headerKind(static_cast<uint8_t>(Kernel::GetInstance()->GetHeaderKind())) {}

EditionData::~EditionData() { Clear(); }

void EditionData::Clear() { m_entries.RemoveAll(true); }

EditionData::Entry* EditionData::AddEntry(const String& name) {
    m_entries.AddEmpty(name);
    return m_entries.Get(name);
}

bool EditionData::OpenFileForLoad(const String& path, File& file, uint8_t binary) {
    if (path.IsEmpty()) {
        Log::Error(3, "Trying to load a edition file with an empty name");
        return false;
    }
    if (!file.OpenForRead(path.GetBuffer(), binary != 0, " ", true, nullptr, false)) return false;
    // A file without any bytes is turned down here, before a header is read from it.
    if (file.GetBuffer().GetDataSize() == 0) {
        file.Close();
        return false;
    }
    return true;
}

bool EditionData::OpenForLoad(const String& path, File& file, uint8_t& version) {
    if (!OpenFileForLoad(path, file, 1)) return false;
    // Unlike resource files, edition files are never read with the "RbP" magic.
    String magic;
    file >> magic;
    // The set takes over the kind of the file it read, so a later Save writes the same magic
    // again.
    if (magic == "RbX") m_headerKind = Resource::kHeaderRbX;
    else if (magic == "RbI") m_headerKind = Resource::kHeaderRbI;
    else return false;
    unsigned char stored = 0;
    file >> stored;
    version = stored;
    return true;
}

bool EditionData::OpenForSave(const String& path, File& file, uint8_t version) {
    if (path.IsEmpty()) {
        Log::Error(3, "Trying to save an edition file with no file name");
        return false;
    }
    file.OpenForWrite(path.GetBuffer(), true, kSaveReserve);
    // Magic first, then the version byte: the order in which OpenForLoad reads them.
    file << String(Resource::GetHeaderMagic(m_headerKind));
    file << static_cast<unsigned char>(version);
    return true;
}

bool EditionData::Load(const String& path) {
    // The old entries go before the file is opened, so a load that fails leaves an empty set and
    // not the former one.
    Clear();
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(path, file, version)) return false;
    uint32_t count = 0;
    file >> count;
    // First the names and where each entry's chunk starts (each chunk takes at least its 4-byte size).
    Array<String> names;
    Array<uint32_t> chunks;
    // The count is taken from the file and may be far too large. With 400 bytes left, no more than
    // 100 places are reserved whatever it says.
    const uint32_t room = BytesBefore(file, 0xFFFFFFFFu) / 4;
    names.Reserve(count < room ? count : room);
    chunks.Reserve(count < room ? count : room);
    for (uint32_t i = 0; i < count; ++i) {
        // Every chunk begins with its 4-byte size: a count beyond the data cannot be honoured.
        if (BytesBefore(file, 0xFFFFFFFFu) < 4) {
            Log::ErrorF(3, "Edition file '%s' ends before its %u entries", path.GetBuffer(), count);
            // The entries found so far are still loaded.
            break;
        }
        // Taken before BeginReadChunk reads the size, so that the second pass can return here and
        // open the chunk anew.
        const uint32_t start = file.GetCursor();
        file.BeginReadChunk();
        String name;
        file >> name;
        // Moves to the end of the chunk, past the kind and value that this pass did not read.
        file.EndReadChunk();
        if (names.Add(name) == Array<String>::kInvalidIndex || chunks.Add(start) == Array<uint32_t>::kInvalidIndex)
            break;
    }
    // The first entry of a name wins; a later one is skipped with its chunk. The values are read in file
    // order, then the entries join the table in key order (see KeyOrder).
    const uint32_t n = names.GetCount();
    Array<uint32_t> order;
    Array<Entry> values;
    Array<bool> kept;
    if (KeyOrder::Sort(names, order) && values.Reserve(n) && values.AddEmpty(n, true) != Array<Entry>::kInvalidIndex &&
        kept.Reserve(n) && kept.AddEmpty(n, true) != Array<bool>::kInvalidIndex && m_entries.Reserve(n)) {
        // order[k] is the file index of the k-th name in key order, while kept is indexed by file
        // position. For names A, B, A in the file, kept becomes true, true, false.
        for (uint32_t k = 0; k < n; ++k) kept[order[k]] = KeyOrder::IsFirstOfItsKey(names, order, k);
        for (uint32_t i = 0; i < n; ++i) {
            if (!kept[i]) continue;
            file.SetCursor(chunks[i]);
            file.BeginReadChunk();
            // The cursor now stands behind the size field. The sum is made in 64 bits and cut to
            // 32, as a huge chunk size would otherwise wrap to a small limit; BytesBefore then
            // holds it to the real data.
            const uint64_t end = static_cast<uint64_t>(file.GetCursor()) + file.GetCurrentChunkSize();
            const uint32_t limit = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
            String name;
            unsigned char kind = 0;
            // The name is read a second time only to bring the cursor to the kind byte.
            file >> name >> kind;
            Entry& entry = values[i];
            // The valid kinds form two ranges with a gap between them. An entry of any other kind
            // stays in the table as empty, and its value is skipped with the chunk.
            const bool known = kind <= Entry::kFloat || (kind >= Entry::kStringArray && kind <= Entry::kFloatArray);
            entry.SetKind(known ? kind : static_cast<unsigned char>(Entry::kEmpty));
            if (!entry.ReadValue(file, limit)) {
                Log::ErrorF(3, "Edition file '%s' holds a bad array count for '%s'", path.GetBuffer(), name.GetBuffer());
                // Drops the partly read array. One bad entry costs only its own value, and the
                // following chunks are read as usual.
                entry.SetKind(Entry::kEmpty);
            }
            // Brings the cursor to the chunk's end however much of the value was read.
            file.EndReadChunk();
        }
        for (uint32_t k = 0; k < n; ++k) {
            if (kept[order[k]]) m_entries.Add(names[order[k]], values[order[k]]);
        }
    }
    file.Close();
    return true;
}

bool EditionData::Save(const String& path) {
    File file;
    if (!OpenForSave(path, file, kFileVersion)) return false;
    file << m_entries.GetCount();
    for (uint32_t i = 0; i < m_entries.GetCount(); ++i) {
        // The chunk puts a size in front of each entry, which is what lets Load step over values
        // it does not read.
        file.BeginWriteChunk();
        // Name, kind, value is the order both passes of Load depend on; the first pass reads the
        // name alone.
        file << m_entries.GetKeyAt(i) << static_cast<unsigned char>(m_entries.GetAt(i).GetKind());
        m_entries.GetAt(i).WriteValue(file);
        file.EndWriteChunk();
    }
    return file.Close();
}

}  // namespace EngineCore
