#include "ClientCore/Engine/Config.h"

#include "ClientCore/Engine/SystemInfo.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/FileReport.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using EngineCore::String;

namespace ClientCore {

namespace {
const char* const kBlanks = " \t\n";
}

Config::Config(bool load, const String& path) {
    // A path the heap cut short would name another file (the default one's folder lost, or its name):
    // nothing is read or saved there.
    const EngineCore::Memory::RefusalWatch watch;
    m_path = path.IsEmpty() ? GetDefaultPath() : path;
    if (watch.Refused()) {
        m_path.Empty();
        m_refused = true;
        return;
    }
    if (load) Load(m_path);
}

String Config::GetDefaultPath() {
    // Without a base path the folder would be the file system's root: no default file then.
    if (EngineCore::Kernel::GetInstance()->GetBasePath().IsEmpty()) return String();
    return SystemInfo::GetConfigDirectory() + "OruClient.cfg";
}

int32_t Config::Load(const String& path) {
    if (path.IsEmpty()) return 0;
    // Read whole before anything is taken from it: a file that cannot be read to its end gives no records,
    // and is never saved over (Save). Judged by its size first: 64 settings never take a megabyte.
    EngineCore::Buffer bytes;
    const int error = bytes.LoadWholeFile(path.GetBuffer(), 0, kMaxFileSize) ? 0 : errno;
    if (error == ENOENT) {
        m_unread = 0;
        // A missing file is created empty, so the next save finds it; one made meanwhile is not emptied.
        std::FILE* created = EngineCore::FileUtils::OpenFile(path.GetBuffer(), "a");
        if (created) std::fclose(created);
        return 0;
    }
    if (error && error != EFBIG) {
        EngineCore::FileReport::Failure(path.GetBuffer(), "the configuration cannot be read", error, false);
        m_unread = error;
        return 0;
    }
    // Records, names and values that the heap cut short are no reading of the file: it is then read as
    // one that cannot be read, and never saved over.
    const EngineCore::Memory::RefusalWatch watch;
    m_path = path;
    Clear();
    m_damage.Empty();
    m_unread = 0;
    if (error == EFBIG) {
        m_damage.Format("it is larger than %u MiB", kMaxFileSize >> 20);
        return Unread(watch);
    }
    if (bytes.IsEmpty()) return Unread(watch);
    // The bytes are read as the file was, through a stream over them.
    std::FILE* file = fmemopen(bytes.GetData(), bytes.GetDataSize(), "rb");
    if (!file) {
        m_unread = errno;
        EngineCore::FileReport::Failure(path.GetBuffer(), "the configuration cannot be read", m_unread, false);
        return 0;
    }

    // The first line that no record keeps, which a save would lose.
    String lost;
    uint32_t lineFeeds = 0;
    bool text = true;
    String line;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text = text && c != '\0';
        // An empty line's feed stays in the collected text: the next line's key loses it when trimmed.
        if (c == '\n' && !line.IsEmpty()) {
            if (!AddLine(line) && lost.IsEmpty()) lost = LostLine(line, lineFeeds + 1);
            line.Empty();
        } else {
            line += static_cast<char>(c);
        }
        if (c == '\n') ++lineFeeds;
    }
    // A last line without its line feed counts like any other (a user's hand edit often ends so).
    if (!line.IsEmpty() && !AddLine(line) && lost.IsEmpty()) lost = LostLine(line, lineFeeds + 1);
    m_damage = lost;

    if (m_count == 0) {
        // The older form: "key value" pairs separated by white space.
        std::rewind(file);
        char key[512];
        char value[512];
        int read = 0;
        bool full = false;
        while ((read = std::fscanf(file, "%511s\t%511s\n", key, value)) == 2) {
            full = full || m_count == kMaxRecords;
            if (key[0] && value[0] && m_count < kMaxRecords) Append(String(key), String(value));
        }
        // Read to its end, the older form lost nothing but what passes the limit.
        if (read == EOF) m_damage.Empty();
        if (read != EOF && !lost.IsEmpty()) m_damage = "it holds lines that are no key value settings";
        if (full) m_damage = "it holds more than 64 settings";
    }
    if (!text) m_damage = "it holds bytes that are no text";
    std::fclose(file);
    return Unread(watch);
}

int32_t Config::Unread(const EngineCore::Memory::RefusalWatch& watch) {
    if (!watch.Refused()) return m_count;
    Clear();
    m_damage.Empty();
    m_unread = ENOMEM;
    EngineCore::FileReport::Failure(m_path.GetBuffer(), "the configuration cannot be read", m_unread, false);
    return 0;
}

void Config::Clear() {
    for (int32_t i = 0; i < m_count; ++i) {
        m_records[i].key.Empty();
        m_records[i].value.Empty();
    }
    m_count = 0;
}

String Config::LostLine(const String& line, uint32_t number) {
    if (std::strchr(line.GetBuffer(), '=')) return String("it holds more than 64 settings");
    String why;
    why.Format("line %u is no key=value setting", number);
    return why;
}

bool Config::AddLine(const String& line) {
    if (line[0] == '[') return true;
    const char* text = line.GetBuffer();
    const char* equals = std::strchr(text, '=');
    if (!equals) {
        // Blank lines and section headers (also after blank lines) carry no setting.
        String trimmed(line);
        trimmed.TrimRight(kBlanks).TrimLeft(kBlanks);
        return trimmed.IsEmpty() || trimmed[0] == '[';
    }
    if (m_count >= kMaxRecords) return false;
    const uint32_t keyLength = static_cast<uint32_t>(equals - text);
    String key = line.Left(keyLength);
    String value = line.Mid(keyLength + 1, line.GetLength() - keyLength - 1);
    key.TrimRight(kBlanks).TrimLeft(kBlanks);
    value.TrimRight(kBlanks).TrimLeft(kBlanks);
    Append(key, value);
    return true;
}

void Config::Append(const String& key, const String& value) {
    m_records[m_count].key = key;
    m_records[m_count].value = value;
    ++m_count;
}

int32_t Config::Save() {
    if (m_refused) return NotSaved(ENOMEM);
    if (m_path.IsEmpty()) return 0;
    if (m_unread && !MayReplaceUnreadFile()) return 0;
    // The text and the names the save uses are had whole before anything on the disk changes.
    const EngineCore::Memory::RefusalWatch watch;
    EngineCore::Buffer text;
    bool whole = true;
    for (int32_t i = 0; i < m_count && whole; ++i) {
        const String& key = m_records[i].key;
        const String& value = m_records[i].value;
        whole = text.AddData(key.GetLength(), key.GetBuffer()) && text.AddData(1, "=") &&
                text.AddData(value.GetLength(), value.GetBuffer()) && text.AddData(1, "\n");
    }
    // Replaced whole or not at all: a failed write keeps the previous file. A file moved aside still gives
    // the new one its mode.
    const String kept = m_path + ".damaged";
    if (!whole || watch.Refused()) return NotSaved(ENOMEM);
    String movedAside;
    if (!m_damage.IsEmpty() && !KeepDamagedFile(kept, movedAside)) return 0;
    if (EngineCore::FileUtils::WriteFileReplacing(m_path, text, movedAside.IsEmpty() ? nullptr : &kept)) {
        if (!m_damage.IsEmpty()) {
            const String problem = String("the configuration is damaged (") + m_damage + "): it is kept as " +
                                   FileName(m_path) + ".damaged beside the new one";
            EngineCore::FileReport::Notice(m_path.GetBuffer(), problem.GetBuffer());
            m_damage.Empty();
        }
        return m_count;
    }
    const int error = errno;
    // A damaged file moved aside goes back to its name: the save leaves the configuration as it was.
    if (!movedAside.IsEmpty()) (void)std::rename(kept.GetBuffer(), movedAside.GetBuffer());
    return NotSaved(error);
}

int32_t Config::NotSaved(int error) const {
    // A path the heap left empty is told by the file's own name.
    EngineCore::FileReport::Failure(m_path.IsEmpty() ? "OruClient.cfg" : m_path.GetBuffer(),
                                    "the configuration cannot be saved", error, true);
    return 0;
}

bool Config::MayReplaceUnreadFile() const {
    // What Load could not read would be lost: a file (or what cannot even be examined) is kept as it is. A
    // folder, a FIFO or a device there loses nothing to a save, which fails or writes into it as ever.
    struct stat info;
    const int examined = EngineCore::FileUtils::Examine(m_path.GetBuffer(), info);
    if ((examined == 0 && !S_ISREG(info.st_mode)) || examined == ENOENT) return true;
    EngineCore::FileReport::Failure(m_path.GetBuffer(), "the configuration cannot be read, so it is not saved over",
                                    m_unread, true);
    return false;
}

String Config::FileName(const String& path) {
    const char* slash = std::strrchr(path.GetBuffer(), '/');
    return String(slash ? slash + 1 : path.GetBuffer());
}

bool Config::KeepDamagedFile(const String& kept, String& movedAside) {
    // A second name keeps the damaged file whole once the new one takes its own, and leaves it in place
    // should the write fail; without hard links the file moves aside (and back should the write fail).
    // A link keeps the file it leads to: that file is kept aside, and the link stays for the new one.
    const EngineCore::Memory::RefusalWatch watch;
    String file;
    const bool followed = EngineCore::FileUtils::FollowLinks(m_path, file);
    if (watch.Refused()) {
        NotSaved(ENOMEM);
        return false;
    }
    if (followed) {
        unlink(kept.GetBuffer());
        if (link(file.GetBuffer(), kept.GetBuffer()) == 0) return true;
        if (std::rename(file.GetBuffer(), kept.GetBuffer()) == 0) {
            movedAside = file;
            return true;
        }
    }
    const String problem =
        String("the configuration is damaged (") + m_damage + ") and cannot be kept aside, so it is not replaced";
    EngineCore::FileReport::Failure(m_path.GetBuffer(), problem.GetBuffer(), errno, true);
    return false;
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
    // A setting that the heap cut short (its value emptied, its name lost) is never saved.
    const EngineCore::Memory::RefusalWatch watch;
    const int32_t index = Find(key);
    if (index >= 0) {
        m_records[index].value = value;
    } else if (m_count < kMaxRecords) {
        Append(String(key), value);
    } else {
        return false;
    }
    m_refused = m_refused || watch.Refused();
    return !watch.Refused();
}

bool Config::SetInt(const char* key, int32_t value) {
    const EngineCore::Memory::RefusalWatch watch;
    String text;
    text.Format("%i", value);
    if (watch.Refused()) {
        m_refused = true;
        return false;
    }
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
