#include "ClientCore/Engine/Config.h"

#include "ClientCore/Engine/SystemInfo.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using EngineCore::String;

namespace ClientCore {

namespace {
const char* const kBlanks = " \t\n";
}

Config::Config(bool load, const String& path) {
    m_path = path.IsEmpty() ? GetDefaultPath() : path;
    if (load) Load(m_path);
}

String Config::GetDefaultPath() {
    // Without a base path the folder would be the file system's root: no default file then.
    if (EngineCore::Kernel::GetInstance()->GetBasePath().IsEmpty()) return String();
    return SystemInfo::GetConfigDirectory() + "OruClient.cfg";
}

int32_t Config::Load(const String& path) {
    if (path.IsEmpty()) return 0;
    std::FILE* file = std::fopen(path.GetBuffer(), "rb");
    if (!file) {
        // A missing file is created empty, so the next save finds it.
        std::FILE* created = std::fopen(path.GetBuffer(), "wb");
        if (created) std::fclose(created);
        return 0;
    }
    m_path = path;
    for (int32_t i = 0; i < m_count; ++i) {
        m_records[i].key.Empty();
        m_records[i].value.Empty();
    }
    m_count = 0;

    String line;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        // An empty line's feed stays in the collected text: the next line's key loses it when trimmed.
        if (c == '\n' && !line.IsEmpty()) {
            AddLine(line);
            line.Empty();
        } else {
            line += static_cast<char>(c);
        }
    }
    // A last line without its line feed counts like any other (a user's hand edit often ends so).
    if (!line.IsEmpty()) AddLine(line);

    if (m_count == 0) {
        // The older form: "key value" pairs separated by white space.
        std::rewind(file);
        char key[512];
        char value[512];
        while (std::fscanf(file, "%511s\t%511s\n", key, value) == 2) {
            if (key[0] && value[0] && m_count < kMaxRecords) Append(String(key), String(value));
        }
    }
    std::fclose(file);
    return m_count;
}

void Config::AddLine(const String& line) {
    if (line[0] == '[') return;
    const char* text = line.GetBuffer();
    const char* equals = std::strchr(text, '=');
    if (!equals || m_count >= kMaxRecords) return;
    const uint32_t keyLength = static_cast<uint32_t>(equals - text);
    String key = line.Left(keyLength);
    String value = line.Mid(keyLength + 1, line.GetLength() - keyLength - 1);
    key.TrimRight(kBlanks).TrimLeft(kBlanks);
    value.TrimRight(kBlanks).TrimLeft(kBlanks);
    Append(key, value);
}

void Config::Append(const String& key, const String& value) {
    m_records[m_count].key = key;
    m_records[m_count].value = value;
    ++m_count;
}

int32_t Config::Save() {
    if (m_path.IsEmpty()) return 0;
    EngineCore::Buffer text;
    for (int32_t i = 0; i < m_count; ++i) {
        const String& key = m_records[i].key;
        const String& value = m_records[i].value;
        text.AddData(key.GetLength(), key.GetBuffer());
        text.AddData(1, "=");
        text.AddData(value.GetLength(), value.GetBuffer());
        text.AddData(1, "\n");
    }
    // Replaced whole or not at all: a failed write keeps the previous file.
    return EngineCore::FileUtils::WriteFileReplacing(m_path, text) ? m_count : 0;
}

int32_t Config::Find(const char* key) const {
    for (int32_t i = 0; i < m_count; ++i) {
        if (std::strcmp(m_records[i].key.GetBuffer(), key) == 0) return i;
    }
    return -1;
}

bool Config::GetInt(const char* key, int32_t& value) const {
    const int32_t index = Find(key);
    if (index < 0) return false;
    value = std::atoi(m_records[index].value.GetBuffer());
    return true;
}

bool Config::SetString(const char* key, const String& value) {
    const int32_t index = Find(key);
    if (index >= 0) {
        m_records[index].value = value;
        return true;
    }
    if (m_count >= kMaxRecords) return false;
    Append(String(key), value);
    return true;
}

bool Config::SetInt(const char* key, int32_t value) {
    String text;
    text.Format("%i", value);
    return SetString(key, text);
}

String StringToCRCName(const String& text) {
    const uint32_t n = text.GetLength();
    const char* bytes = text.GetBuffer();
    uint32_t a = 0;
    uint32_t b = 0;
    if (n == 1) {
        a = EngineCore::CRC32::Compute(1, bytes);
    } else if (n >= 2) {
        const uint32_t half = n / 2;
        a = EngineCore::CRC32::Compute(half, bytes);
        b = EngineCore::CRC32::Compute(n - half, bytes + half);
    }
    String name;
    name.Format("%.8x%.8x1", a, b);
    return name;
}

}  // namespace ClientCore
