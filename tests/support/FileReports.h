#pragma once
// What the engine tells the host of the files a user keeps (FileReport), recorded for the life of a
// scope: the tests of the log, the configuration and the saved data read back what the player would say.

#include "EngineCore/LowLevel/Core/FileReport.h"

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace TestSupport {

class FileReports {
public:
    struct Report {
        std::string path;
        std::string problem;
        bool unsaved;
        bool operator==(const Report& other) const {
            return path == other.path && problem == other.problem && unsaved == other.unsaved;
        }
    };

    FileReports() {
        Clear();
        EngineCore::FileReport::SetCallback(&OnReport);
    }
    ~FileReports() { EngineCore::FileReport::SetCallback(nullptr); }
    FileReports(const FileReports&) = delete;
    FileReports& operator=(const FileReports&) = delete;

    /// The reports so far, in order.
    std::vector<Report> All() const {
        std::lock_guard<std::mutex> lock(s_lock);
        return s_reports;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(s_lock);
        s_reports.clear();
    }

private:
    static void OnReport(const char* path, const char* problem, bool unsaved) {
        std::lock_guard<std::mutex> lock(s_lock);
        s_reports.push_back({path, problem, unsaved});
    }

    static inline std::mutex s_lock;
    static inline std::vector<Report> s_reports;
};

inline std::ostream& operator<<(std::ostream& out, const FileReports::Report& report) {
    return out << "{" << report.path << ", " << report.problem << ", " << (report.unsaved ? "unsaved" : "saved")
               << "}";
}

}  // namespace TestSupport
