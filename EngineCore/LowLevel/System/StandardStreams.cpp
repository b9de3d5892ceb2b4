#include "EngineCore/LowLevel/System/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace EngineCore {
namespace StandardStreams {

bool OpenClosedOnes() {
    bool allOpen = true;
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open by now, so the lowest free one is this one.
        const int null = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (null != descriptor && null >= 0) {
            dup2(null, descriptor);
            close(null);
        }
        allOpen = allOpen && fcntl(descriptor, F_GETFD) != -1;
    }
    return allOpen;
}

}  // namespace StandardStreams
}  // namespace EngineCore
