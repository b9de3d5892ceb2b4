// HTTP responses: split at the end of the header (its first empty line, which the split must find), the
// header checked as one answer (a header that passes holds no NUL and a Content-Length that is a number),
// every header field read (the status code and the codings too), a Set-Cookie value checked as it would be
// before it is kept, a chunked body decoded, and the body read as the variable XML that game servers
// answer with.
#include "FuzzHarness.h"

#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

#include <cstring>
#include <string>

using namespace EngineCore;
using ClientCore::MessageParser;

namespace {

// Where the first empty line of the bytes ends (LF LF or LF CR LF), or 0 when there is none.
size_t FirstEmptyLineEnd(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 1 < size; ++i) {
        if (data[i] != '\n') continue;
        if (data[i + 1] == '\n') return i + 2;
        if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
    }
    return 0;
}

void ReadVariables(const XMLNode* node, int depth) {
    if (!node || depth > 64) return;
    AIVariable variable;
    MessageParser::XMLNode_Read_Variable(&variable, node);
    for (uint32_t i = 0; i < node->GetChildCount() && i < 256; ++i) ReadVariables(node->GetChildAt(i), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    Buffer received;
    if (size) received.AddData(static_cast<uint32_t>(size), data);
    String header;
    Buffer body;
    const size_t end = FirstEmptyLineEnd(data, size);
    if (MessageParser::HTTP_Split_Response(received, header, body)) {
        // The header is every byte up to its first empty line (a String takes no text that begins with a
        // NUL), the body all the rest.
        if (end == 0 || body.GetDataSize() != size - end) __builtin_trap();
        if (data[0] != '\0' && (header.GetLength() != end || std::memcmp(header.GetBuffer(), data, end) != 0))
            __builtin_trap();
    } else {
        if (end != 0) __builtin_trap();
        header = String(std::string(reinterpret_cast<const char*>(data), size).c_str());
    }
    bool flag = false;
    String text;
    int32_t number = 0;
    if (!MessageParser::HTTP_Check_Header(header)) {
        if (std::memchr(header.GetBuffer(), '\0', header.GetLength())) __builtin_trap();
        if (MessageParser::HTTP_Find_Field(header, "Content-Length", text)) {
            if (text.IsEmpty()) __builtin_trap();
            for (uint32_t i = 0; i < text.GetLength(); ++i)
                if (text.GetBuffer()[i] < '0' || text.GetBuffer()[i] > '9') __builtin_trap();
        }
    }
    MessageParser::HTTP_Read_HeaderField(header, MessageParser::kStatus, &flag);
    if (MessageParser::HTTP_Read_HeaderField(header, MessageParser::kSetCookie, &text))
        ClientCore::HTTPRequest::GetRefusal(String(), text, nullptr);
    MessageParser::HTTP_Read_HeaderField(header, MessageParser::kContentLength, &number);
    MessageParser::HTTP_Read_HeaderField(header, MessageParser::kLastModified, &text);
    MessageParser::HTTP_Read_HeaderField(header, MessageParser::kETag, &text);
    MessageParser::HTTP_Read_HeaderField(header, MessageParser::kTransferCoding, &flag);
    MessageParser::HTTP_Read_StatusCode(header);
    MessageParser::HTTP_Find_Field(header, "Content-Encoding", text);
    // A chunked body is decoded whole and a byte at a time: both must agree.
    if (MessageParser::HTTP_Find_Field(header, "Transfer-Encoding", text) && !body.IsEmpty()) {
        MessageParser::HTTPChunkedState whole, byByte;
        Buffer decoded, decodedByByte;
        const auto result = MessageParser::HTTP_Decode_Chunked(whole, body.GetData(), body.GetDataSize(), decoded);
        auto last = MessageParser::HTTPChunkedResult::kMore;
        for (uint32_t i = 0; i < body.GetDataSize() && last == MessageParser::HTTPChunkedResult::kMore; ++i)
            last = MessageParser::HTTP_Decode_Chunked(byByte, body.GetData(i), 1, decodedByByte);
        if (result != last || decoded.GetDataSize() != decodedByByte.GetDataSize()) __builtin_trap();
        if (result == MessageParser::HTTPChunkedResult::kDone) {
            body.Empty(false);
            body.AddData(decoded.GetDataSize(), decoded.GetData());
        }
    }
    const std::string bodyText(reinterpret_cast<const char*>(body.GetData()), body.GetDataSize());
    XMLDoc doc;
    if (doc.CreateFromString(bodyText.c_str())) ReadVariables(doc.GetRootElement(), 0);
    return 0;
}
