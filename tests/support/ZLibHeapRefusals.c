// zlib's entry points that take a block of the C heap, defined again in a test executable so that a test can
// have the heap refuse the block a stream's state takes there (its window and tables), in turn with the other
// blocks its work asks for (support/RefusalsInTurn.h installs the hook). zlib takes such a block from the C
// heap only when its caller gives it no allocator of its own (zalloc null); a refusal then is answered as zlib
// answers it, Z_MEM_ERROR, and nothing is made. A stream with an allocator of its own asks that allocator, whose
// blocks the test refuses where they are asked for. Linked only into the executables that ZLIB_HEAP_REFUSAL_TESTS
// in tests/CMakeLists.txt lists: a definition in the executable comes before zlib's for every caller, zlib's own
// calls included (uncompress calls inflateInit_ through its table of links). Every other call goes on to zlib
// through RTLD_NEXT.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <zlib.h>

// Asked for each block zlib would take from the C heap (its size); 0 refuses it. Null: none refused.
static int (*g_hook)(size_t size);

void TestSupportSetZLibHeapHook(int (*hook)(size_t size)) { g_hook = hook; }

// Whether the block that a stream's start takes from the C heap is refused.
static int Refused(z_streamp stream, size_t size) {
    return g_hook && stream && stream->zalloc == Z_NULL && !g_hook(size);
}

typedef int (*InflateInit)(z_streamp, const char*, int);
typedef int (*InflateInit2)(z_streamp, int, const char*, int);
typedef int (*DeflateInit)(z_streamp, int, const char*, int);
typedef int (*DeflateInit2)(z_streamp, int, int, int, int, int, const char*, int);

// What the states take (inflate's about 7 KiB, deflate's at the default memory level about 256 KiB with its
// window): a size for the hook, which refuses by its turn, not by its size.
enum { kInflateState = 7 * 1024, kDeflateState = 256 * 1024 };

int inflateInit_(z_streamp stream, const char* version, int streamSize) {
    if (Refused(stream, kInflateState)) return Z_MEM_ERROR;
    const InflateInit next = (InflateInit)dlsym(RTLD_NEXT, "inflateInit_");
    return next ? next(stream, version, streamSize) : Z_VERSION_ERROR;
}

int inflateInit2_(z_streamp stream, int windowBits, const char* version, int streamSize) {
    if (Refused(stream, kInflateState)) return Z_MEM_ERROR;
    const InflateInit2 next = (InflateInit2)dlsym(RTLD_NEXT, "inflateInit2_");
    return next ? next(stream, windowBits, version, streamSize) : Z_VERSION_ERROR;
}

int deflateInit_(z_streamp stream, int level, const char* version, int streamSize) {
    if (Refused(stream, kDeflateState)) return Z_MEM_ERROR;
    const DeflateInit next = (DeflateInit)dlsym(RTLD_NEXT, "deflateInit_");
    return next ? next(stream, level, version, streamSize) : Z_VERSION_ERROR;
}

int deflateInit2_(z_streamp stream, int level, int method, int windowBits, int memLevel, int strategy,
                  const char* version, int streamSize) {
    if (Refused(stream, kDeflateState)) return Z_MEM_ERROR;
    const DeflateInit2 next = (DeflateInit2)dlsym(RTLD_NEXT, "deflateInit2_");
    return next ? next(stream, level, method, windowBits, memLevel, strategy, version, streamSize) : Z_VERSION_ERROR;
}
