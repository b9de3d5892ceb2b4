#pragma once
// The kernel's store of translated texts, addressed by language index, section name and key name. Names
// are never stored, only their CRC-32 values, so two names with the same CRC share one entry. Language 0
// is one flat table keyed by key alone: it holds two descriptions per language ("Short_Language_Description_i"
// and "Long_Language_Description_i", section "_Localization"), and every two keys added there make room for
// one more language. The kernel creates the store, the client fills it at start-up. Main thread only.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace EngineCore {

class Localization {
public:
    Localization() = default;
    Localization(const Localization&) = delete;
    Localization& operator=(const Localization&) = delete;

    /// The text of key in section for language (language 0 ignores the section). When nothing is found the
    /// caller's key itself is returned, so untranslated keys show as their own names; the result lives as
    /// long as that key or, for a found text, until the store changes. The key must therefore be an object
    /// that outlives the call: temporaries are refused at compile time.
    const String& GetString(uint32_t language, const String& section, const String& key) const;
    const String& GetString(uint32_t language, const String& section, String&& key) const = delete;
    const String& GetString(uint32_t language, const String& section, ConstString&& key) const = delete;
    const String& GetString(uint32_t language, const String& section, const char* key) const = delete;

    /// Stores text. Language 0: adds or replaces (an empty text included). Language 1 up to the number of
    /// languages: adds, and replaces only with a text that is not empty. Any other language: nothing.
    void AddString(uint32_t language, const String& section, const String& key, const String& text);

    /// The first language whose short description equals name; otherwise 1 when there are languages, else 0.
    uint32_t FindLanguage(const String& name) const;
    /// 1 when language 0 holds at most two texts; otherwise the language described as "Unknown".
    uint32_t GetDefaultLanguage() const;

private:
    using Texts = IntegerHashTable<String>;
    using Sections = IntegerHashTable<Texts>;

    // Declared first, destroyed last: the language tables go before the texts of language 0.
    Texts m_keyTexts;
    Array<Sections> m_languages;  // element i - 1 holds language i
};

}  // namespace EngineCore
