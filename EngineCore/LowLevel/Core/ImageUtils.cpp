#include "EngineCore/LowLevel/Core/ImageUtils.h"

namespace EngineCore {
namespace ImageUtils {

uint32_t GetFileSize(std::FILE* file) {
    if (!file) return 0;
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    if (end < 0) return 0;
    return static_cast<unsigned long>(end) > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
}

uint32_t ReadFileAt(void* destination, uint32_t elementSize, uint32_t count, std::FILE* file, uint32_t offset) {
    if (!file || !destination || elementSize == 0 || count == 0) return 0;
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return 0;
    return static_cast<uint32_t>(std::fread(destination, elementSize, count, file));
}

}  // namespace ImageUtils
}  // namespace EngineCore
