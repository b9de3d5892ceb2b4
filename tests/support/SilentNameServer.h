#pragma once
// A name server that never answers, for the look-ups of names that end in ".silent" (SilentNameServer.c):
// in the test executables that link it, a held look-up waits until the test lets the held ones go; preloaded
// into a program (SilentNameServerPreload), a held look-up never ends.

#ifdef __cplusplus
extern "C" {
#endif

/// Lets every look-up held now go: each fails as after name servers that timed out (EAI_AGAIN). Later
/// look-ups are held again. (Linked form only.)
void SilentNamesRelease(void);
/// Look-ups of silent names asked since the program started.
long SilentNamesAsked(void);
/// Look-ups of silent names held now.
int SilentNamesHeld(void);

#ifdef __cplusplus
}

#include "support/FileFaults.h"
#include "support/LoopbackServer.h"

#include <string>

namespace TestSupport {

/// While it lives, look-ups of silent names are held; at its end (the test's end, however it ends) the held
/// ones go, and it waits until they have gone, so that no look-up of the test is held past it.
class SilentNames {
public:
    SilentNames() = default;
    SilentNames(const SilentNames&) = delete;
    SilentNames& operator=(const SilentNames&) = delete;
    ~SilentNames() {
        Release();
        PumpUntil([] { return SilentNamesHeld() == 0; }, [] {});
    }
    /// Lets the look-ups held now go (SilentNamesRelease).
    void Release() const { SilentNamesRelease(); }
    /// Waits until at least count look-ups are held now (kStateWaitMs at most); whether they were.
    bool WaitUntilHeld(int count = 1) const {
        return PumpUntil([&] { return SilentNamesHeld() >= count; }, [] {});
    }
    /// Look-ups held now.
    int Held() const { return SilentNamesHeld(); }
};

/// The library to preload into a program whose look-ups of silent names never end (after the sanitizer's
/// runtime when this process has one); ORU_SILENT_NAMES_SEEN in the program's environment names the file
/// that gets each held name.
inline std::string SilentNameServerPreload() { return PreloadAfterSanitizer(PLAYER_SILENT_NAME_SERVER); }

}  // namespace TestSupport
#endif
