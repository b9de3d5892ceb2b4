#pragma once
// Helpers of the file-layer tests: a scratch folder, whole-file reads and writes, a log recorder and a
// kernel that runs with its FileManager for the length of a test.

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "support/LogCapture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace FileTesting {

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// The whole file as text ("" when it cannot be read).
inline std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

/// The bytes this process has read so far, from files, pipes and sockets alike ("rchar" of /proc/self/io).
inline uint64_t BytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

/// The lines of a text, without their '\n' (a last line without one counts too).
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

/// The names of the files and folders directly in folder (none when it cannot be listed).
inline std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder, ignored))
        names.insert(entry.path().filename().string());
    return names;
}

/// The new files that one of the project's programs writes path through, left beside it (what a run that
/// ended, well or not, must not leave): path's name and ".tmp", or its name, a dot, six letters and digits
/// and ".tmp" ("out.kvk.x7Gq2M.tmp").
inline std::vector<std::string> NewFilesBeside(const std::string& path) {
    const std::filesystem::path place(path);
    const std::string name = place.filename().string();
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(place.parent_path(), ignored)) {
        const std::string file = entry.path().filename().string();
        if (file.size() < name.size() + 4 || file.compare(0, name.size(), name) != 0 ||
            file.compare(file.size() - 4, 4, ".tmp") != 0)
            continue;
        const std::string between = file.substr(name.size(), file.size() - name.size() - 4);
        bool letters = between.size() == 7 && between[0] == '.';
        for (size_t i = 1; letters && i < between.size(); ++i) letters = std::isalnum(static_cast<unsigned char>(between[i]));
        if (between.empty() || letters) found.push_back(entry.path().string());
    }
    return found;
}

/// A FIFO made at path and held open for reading by the test while it lives, so that a program writes into it
/// without waiting (up to a pipe's room, 64 KiB) and a FIFO that nobody reads is not what it meets.
class HeldFifo {
public:
    explicit HeldFifo(const std::string& path) {
        if (mkfifo(path.c_str(), 0600) == 0) m_reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~HeldFifo() {
        if (m_reader >= 0) close(m_reader);
    }
    HeldFifo(const HeldFifo&) = delete;
    HeldFifo& operator=(const HeldFifo&) = delete;
    /// Whether it was made and is held open.
    bool Held() const { return m_reader >= 0; }
    /// What was written into it since it was last read.
    std::vector<uint8_t> Take() {
        std::vector<uint8_t> bytes(65536);
        const ssize_t n = m_reader >= 0 ? read(m_reader, bytes.data(), bytes.size()) : -1;
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return bytes;
    }

private:
    int m_reader = -1;
};

/// A fresh folder for one test, removed afterwards. Path() ends with '/'.
class TempFolder {
public:
    TempFolder() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        m_path = (std::filesystem::temp_directory_path() / ("files_" + std::to_string(getpid()) + "_" + name))
                     .string() + "/";
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& rel) const { return m_path + rel; }

private:
    std::string m_path;
};

/// Records log lines ('E', 'M', 'W') while it lives; worker threads may log too.
class LogRecorder {
public:
    struct Line {
        char level;
        int category;
        std::string text;
    };
    LogRecorder() {
        s_current = this;
        EngineCore::Log::SetErrorCallback([](int c, const char* t) { s_current->Add('E', c, t); });
        EngineCore::Log::SetMessageCallback([](int c, const char* t) { s_current->Add('M', c, t); });
        EngineCore::Log::SetWarningCallback([](int c, const char* t) { s_current->Add('W', c, t); });
        // A recording starts clean: lines that earlier tests repeated are written again.
        EngineCore::Log::ForgetRepeats();
    }
    ~LogRecorder() {
        EngineCore::Log::SetErrorCallback(nullptr);
        EngineCore::Log::SetMessageCallback(nullptr);
        EngineCore::Log::SetWarningCallback(nullptr);
        s_current = nullptr;
    }
    /// How many times a line of level and category with exactly text was logged: the lines written, plus
    /// the repeats of it that the log held back and counted (the log is asked to tell its counts first).
    size_t Count(char level, int category, const std::string& text) const {
        EngineCore::Log::WriteRepeatCounts();
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const Line& l : m_lines)
            n += l.level == level && l.category == category ? TestSupport::Occurrences(l.text, text) : 0;
        return n;
    }
    std::vector<Line> Lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    void Add(char level, int category, const char* text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(Line{level, category, text});
    }
    static inline LogRecorder* s_current = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

/// The kernel initialised (mode 1 unless told) for one test, with the base path set; shut down after.
class KernelScope {
public:
    explicit KernelScope(const std::string& basePath = "", uint32_t mode = 1) {
        EngineCore::Kernel::GetInstance()->Init(mode);
        EngineCore::Kernel::GetInstance()->SetBasePath(basePath.c_str());
    }
    ~KernelScope() { EngineCore::Kernel::GetInstance()->Shutdown(); }
    EngineCore::FileManager& Files() { return *EngineCore::Kernel::GetInstance()->GetFileManager(); }
};

/// Runs the frame hand-over until done() holds. Bounded, never timed.
template <typename Done> bool PumpUntil(EngineCore::FileManager& files, Done done) {
    for (int i = 0; i < 20000; ++i) {
        files.Update();
        if (done()) return true;
        usleep(500);
    }
    return false;
}

}  // namespace FileTesting
