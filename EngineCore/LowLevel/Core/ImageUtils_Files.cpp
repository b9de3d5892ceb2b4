// The size probes of image files, for the kernel's query of a cached image's properties. They open the
// file through File, so packs and the open hook serve them like any other read.

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace EngineCore {
namespace ImageUtils {

namespace {

constexpr int kCategoryLoadSave = 3;

// Opens path; an empty file logs the null-size line. False when there is nothing to read.
bool OpenImage(File& file, const String& path) {
    if (!file.OpenForRead(path.GetBuffer(), true, " ", true)) return false;
    if (file.GetFileSize() == 0 || file.GetBuffer().GetDataSize() == 0) {
        Log::ErrorF(kCategoryLoadSave, "Null size image file : '%s'", path.GetBuffer());
        file.Close();
        return false;
    }
    return true;
}

bool GetDDSLikeFileInfo(const String& path, const char* magic, const char* extension, uint32_t& width,
                        uint32_t& height) {
    File file;
    if (!OpenImage(file, path)) return false;
    char read[4] = {0, 0, 0, 0};
    file.ReadData(read, 1, 4);
    if (read[0] != magic[0] || read[1] != magic[1] || read[2] != magic[2] || read[3] != magic[3]) {
        Log::ErrorF(kCategoryLoadSave, "The file \"%s\" doesn't appear to be a valid .%s file !", path.GetBuffer(),
                    extension);
        file.Close();
        return false;
    }
    uint32_t headerSize = 0, flags = 0, h = 0, w = 0;
    file >> headerSize >> flags >> h >> w;
    const bool complete = !file.HasFailed();
    file.Close();
    if (!complete) return false;
    width = w;
    height = h;
    return true;
}

}  // namespace

bool GetTGAFileInfo(const String& path, uint32_t& width, uint32_t& height, uint32_t& bytesPerPixel) {
    File file;
    if (!OpenImage(file, path)) return false;
    const bool read = GetTGAInfo(file.GetBuffer().GetData(), file.GetBuffer().GetDataSize(), width, height, bytesPerPixel);
    file.Close();
    return read;
}

bool GetDDSFileInfo(const String& path, uint32_t& width, uint32_t& height) {
    return GetDDSLikeFileInfo(path, "DDS ", "dds", width, height);
}

bool GetDDZFileInfo(const String& path, uint32_t& width, uint32_t& height) {
    return GetDDSLikeFileInfo(path, "DDZ ", "ddz", width, height);
}

bool GetJPGFileInfo(const String& path, uint32_t& width, uint32_t& height) {
    File file;
    if (!OpenImage(file, path)) return false;
    const bool read = ReadJPEGHeader(file.GetBuffer().GetData(), file.GetBuffer().GetDataSize(), width, height);
    file.Close();
    return read;
}

}  // namespace ImageUtils
}  // namespace EngineCore
