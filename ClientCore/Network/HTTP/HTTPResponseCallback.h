#pragma once
// The form through which every HTTP caller receives its response. Called on the main thread with the
// response body bytes held (null when none), their count (-2 when the request failed or its status line's
// code is not 200), the Content-Length (0 until read), whether the whole response has arrived, the response
// header ("" before it arrived) and the caller's two values. Results: 0 done, -1 keep the bytes, -2 cannot
// be processed, -16 wait, any other value: the bytes were consumed.

#include <cstdint>

namespace ClientCore {

using HTTPResponseCallback = int32_t (*)(const uint8_t* data, int32_t size, uint32_t contentLength, bool complete,
                                         const char* headerText, void* user1, void* user2);

}  // namespace ClientCore
