// Writes the NRV2B test samples: for each sample, NAME.raw (the bytes) and NAME.nrv2b (the same bytes
// packed by the UCL library's NRV2B compressor, 8-bit bit buffer). The samples are built from fixed seeds,
// so running it again gives the same files. Needs Debian's libucl-dev; see make-nrv2b-samples.sh.
#include <ucl/ucl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

Bytes Text() {
    static const char* words[] = {"engine", "scene", "object", "the", "a", "sound", "pack", "texture",
                                  "script", "of", "and", "terrain", "player", "frame", "render"};
    Lcg rng{12345};
    std::string text;
    while (text.size() < 20000) {
        text += words[rng.Next() % 15];
        text += (rng.Next() % 9 == 0) ? ".\n" : " ";
    }
    return Bytes(text.begin(), text.end());
}

Bytes Random(uint32_t size, uint32_t seed) {
    Lcg rng{seed};
    Bytes out(size);
    for (auto& b : out) b = static_cast<unsigned char>(rng.Next());
    return out;
}

// A random block repeated with small changes: matches farther back than 3328 bytes.
Bytes Far() {
    Bytes block = Random(9000, 777);
    Bytes out;
    for (int copy = 0; copy < 4; ++copy) {
        block[copy * 100] ^= 0x5A;
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool Pack(const std::string& dir, const char* name, const Bytes& raw, int level) {
    ucl_compress_config_t conf;
    std::memset(&conf, 0xff, sizeof(conf));
    conf.bb_size = 8;
    Bytes packed(raw.size() + raw.size() / 8 + 256);
    ucl_uint packedSize = static_cast<ucl_uint>(packed.size());
    if (ucl_nrv2b_99_compress(raw.data(), static_cast<ucl_uint>(raw.size()), packed.data(), &packedSize, nullptr,
                              level, &conf, nullptr) != UCL_E_OK) {
        std::fprintf(stderr, "compression of %s failed\n", name);
        return false;
    }
    packed.resize(packedSize);
    return WriteFile(dir + "/" + name + ".raw", raw) && WriteFile(dir + "/" + name + ".nrv2b", packed);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || ucl_init() != UCL_E_OK) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
    const Bytes single = {'a'};
    bool ok = Pack(dir, "empty", Bytes(), 10) && Pack(dir, "single", single, 10) &&
              Pack(dir, "text", Text(), 10) && Pack(dir, "zeros", Bytes(70000, 0), 10) &&
              Pack(dir, "random", Random(5000, 42), 1) && Pack(dir, "far", Far(), 8);
    return ok ? 0 : 1;
}
