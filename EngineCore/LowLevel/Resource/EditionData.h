#pragma once
// The named, typed values that travel with a resource in edition mode (kernel mode 0), with the reader and
// writer of their ".edf" file. The resource that owns the set creates it with itself and destroys it with
// itself; the set is loaded, kept, cleared and written back as a whole.
//
// The file: the common header's magic ("RbX" or "RbI"; "RbP" is written but never read back), a version
// byte, a u32 entry count, then one chunk per entry holding the name, the kind byte and the value.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <cstdint>

namespace EngineCore {

class File;

class EditionData {
public:
    /// One typed value. A new entry has kind 0 and no value; SetKind gives it another kind (releasing the
    /// old value, zeroing the new one), then the value is written through the accessor of that kind.
    class Entry {
    public:
        /// Kinds: 1 String; 2-4 unsigned 8/16/32-bit; 5-7 signed 8/16/32-bit; 8 float; 16 Array of String;
        /// 17-19 Arrays of unsigned 8/16/32-bit; 20-22 of signed 8/16/32-bit; 23 of float. Others hold nothing.
        enum Kind : uint8_t {
            kEmpty = 0,
            kString = 1,
            kUInt8 = 2,
            kUInt16 = 3,
            kUInt32 = 4,
            kInt8 = 5,
            kInt16 = 6,
            kInt32 = 7,
            kFloat = 8,
            kStringArray = 16,
            kUInt8Array = 17,
            kUInt16Array = 18,
            kUInt32Array = 19,
            kInt8Array = 20,
            kInt16Array = 21,
            kInt32Array = 22,
            kFloatArray = 23
        };

        Entry() { m_value.u32 = 0; }
        /// A deep copy: the copy owns its own characters and arrays.
        Entry(const Entry& other) : Entry() { *this = other; }
        Entry& operator=(const Entry& other);
        ~Entry() { SetKind(kEmpty); }

        uint8_t GetKind() const { return m_kind; }
        /// Nothing when kind is the current kind; otherwise releases the value and holds a zeroed one of kind.
        void SetKind(uint8_t kind);

        /// The value of each kind; only the accessor of the entry's kind may be used.
        String& GetString() { return m_value.string; }
        uint8_t& GetUInt8() { return m_value.u8; }
        uint16_t& GetUInt16() { return m_value.u16; }
        uint32_t& GetUInt32() { return m_value.u32; }
        int8_t& GetInt8() { return m_value.s8; }
        int16_t& GetInt16() { return m_value.s16; }
        int32_t& GetInt32() { return m_value.s32; }
        float& GetFloat() { return m_value.f32; }
        Array<String, 0>& GetStringArray() { return m_value.strings; }
        Array<uint8_t, 0>& GetUInt8Array() { return m_value.u8s; }
        Array<uint16_t, 0>& GetUInt16Array() { return m_value.u16s; }
        Array<uint32_t, 0>& GetUInt32Array() { return m_value.u32s; }
        Array<int8_t, 0>& GetInt8Array() { return m_value.s8s; }
        Array<int16_t, 0>& GetInt16Array() { return m_value.s16s; }
        Array<int32_t, 0>& GetInt32Array() { return m_value.s32s; }
        Array<float, 0>& GetFloatArray() { return m_value.f32s; }

        /// Reads / writes the value of the entry's kind (the name and kind are the caller's). An array count
        /// that cannot fit before limit (the end of the entry's chunk) reads nothing more and answers false.
        bool ReadValue(File& file, uint32_t limit);
        void WriteValue(File& file) const;

    private:
        union Value {
            Value() {}
            ~Value() {}
            uint8_t u8;
            uint16_t u16;
            uint32_t u32;
            int8_t s8;
            int16_t s16;
            int32_t s32;
            float f32;
            String string;
            Array<String, 0> strings;
            Array<uint8_t, 0> u8s;
            Array<uint16_t, 0> u16s;
            Array<uint32_t, 0> u32s;
            Array<int8_t, 0> s8s;
            Array<int16_t, 0> s16s;
            Array<int32_t, 0> s32s;
            Array<float, 0> f32s;
        };

        uint8_t m_kind = kEmpty;
        Value m_value;
    };

    /// Header variant from the kernel, empty set.
    EditionData();
    /// Clear, then the table goes.
    virtual ~EditionData();
    EditionData(const EditionData&) = delete;
    EditionData& operator=(const EditionData&) = delete;

    /// Replaces the set by the content of the edition file at path; false (the set empty) when the file is
    /// missing, empty or not an edition file.
    bool Load(const String& path);
    /// Writes the set to path, entries in key order; false when the path is empty or the file could not be
    /// written.
    [[nodiscard]] bool Save(const String& path);
    /// Releases every entry and the table's storage.
    void Clear();

    /// The opening steps of Load and Save.
    bool OpenFileForLoad(const String& path, File& file, uint8_t binary);
    bool OpenForLoad(const String& path, File& file, uint8_t& version);
    [[nodiscard]] bool OpenForSave(const String& path, File& file, uint8_t version);

    uint32_t GetEntryCount() const { return m_entries.GetCount(); }
    uint8_t GetHeaderKind() const { return m_headerKind; }
    void SetHeaderKind(uint8_t headerKind) { m_headerKind = headerKind; }
    /// The entry of name, or null.
    Entry* GetEntry(const String& name) { return m_entries.Get(name); }
    /// The entry of name, added empty when absent; null when memory runs out.
    Entry* AddEntry(const String& name);
    /// Entries in key order: shorter names first, then byte order.
    const String& GetNameAt(uint32_t index) const { return m_entries.GetKeyAt(index); }
    Entry& GetEntryAt(uint32_t index) { return m_entries.GetAt(index); }

private:
    uint8_t m_headerKind;
    StringHashTable<Entry, 0> m_entries;
};

}  // namespace EngineCore
