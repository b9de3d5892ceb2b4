#pragma once
// A URL viewer that takes its time: an "xdg-open" found first on PATH for the object's life, which notes
// what it was asked to open and then waits for the test's word (Release), or a minute at most, so that a
// caller that waits for it ends at all. The folder is removed with the object.

#include <filesystem>
#include <string>

namespace TestSupport {

class SlowViewer {
public:
    SlowViewer();
    ~SlowViewer();
    SlowViewer(const SlowViewer&) = delete;
    SlowViewer& operator=(const SlowViewer&) = delete;

    /// The viewer may end now.
    void Release();
    /// It has ended after its release (not after the minute).
    bool Finished() const;
    /// What the last viewer started was asked to open ("" before any).
    std::string Opened() const;
    /// A folder of the test's own, beside the viewer.
    const std::filesystem::path& Folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    std::string m_oldPath;
    bool m_hadPath = false;
};

}  // namespace TestSupport
