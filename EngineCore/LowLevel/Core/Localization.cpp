/*
 * Resolves a text through up to three lookups: language table, section, then key, the last two by
 * CRC-32. Language 0 skips the first two and uses one flat table, whose size also decides how many
 * languages exist. Its descriptions must therefore be added before the texts of the language they
 * announce, or AddString drops those texts.
 */
#include "EngineCore/LowLevel/Core/Localization.h"

#include "EngineCore/LowLevel/Core/CRC32.h"

#include <cstring>

namespace EngineCore {

namespace {

uint32_t NameId(const String& name) { return CRC32::Compute(name.GetBuffer()); }

}  // namespace

const String& Localization::GetString(uint32_t language, const String& section, const String& key) const {
    if (language == 0) {
        const String* text = m_keyTexts.Get(NameId(key));
        return text ? *text : key;
    }
    // Language is at least 1 here, so the subtraction below cannot wrap.
    if (language <= m_languages.GetCount()) {
        if (const Texts* texts = m_languages[language - 1].Get(NameId(section))) {
            if (const String* text = texts->Get(NameId(key))) return *text;
        }
    }
    return key;
}

void Localization::AddString(uint32_t language, const String& section, const String& key, const String& text) {
    // One key gives 1 / 2 = 0 languages, the second key gives 1, the fourth 2; replacing a text
    // changes no count.
    if (language == 0) {
        const uint32_t id = NameId(key);
        if (String* existing = m_keyTexts.Get(id)) *existing = text;
        else m_keyTexts.Add(id, text);
        // Two descriptions per language: one language table for every second key.
        if (m_languages.GetCount() < m_keyTexts.GetCount() / 2) m_languages.AddEmpty(1, true);
        return;
    }
    // The second test keeps the index below within the array even if a language table could not be
    // added.
    if (language > m_keyTexts.GetCount() / 2 || language > m_languages.GetCount()) return;

    Sections& sections = m_languages[language - 1];
    const uint32_t sectionId = NameId(section);
    Texts* texts = sections.Get(sectionId);
    if (!texts) {
        if (!sections.AddEmpty(sectionId)) return;
        // AddEmpty reports only success, so the new section is looked up again to reach it.
        texts = sections.Get(sectionId);
    }
    const uint32_t id = NameId(key);
    if (String* existing = texts->Get(id)) {
        // Only a real text replaces a translation; the NUL counts in the stored length.
        if (text.GetStoredLength() > 1) *existing = text;
    } else {
        texts->Add(id, text);
    }
}

uint32_t Localization::FindLanguage(const String& name) const {
    const uint32_t count = m_keyTexts.GetCount() / 2;
    const ConstString section("_Localization");
    for (uint32_t i = 1; i <= count; ++i) {
        String key;
        key.Format("Short_Language_Description_%u", i);
        // For a missing description this refers to the local key itself, which lives until the end
        // of the pass.
        const String& description = GetString(0, section, key);
        // Equal lengths are checked first, so memcmp stays inside both strings; the match is
        // exact, case included.
        if (description.GetLength() == name.GetLength() &&
            std::memcmp(description.GetBuffer(), name.GetBuffer(), name.GetLength()) == 0)
            return i;
    }
    return m_languages.IsEmpty() ? 0 : 1;
}

uint32_t Localization::GetDefaultLanguage() const {
    // Two texts describe a single language, which leaves nothing to search.
    if (m_keyTexts.GetCount() <= 2) return 1;
    return FindLanguage(ConstString("Unknown"));
}

}  // namespace EngineCore
