#include "ClientCore/Network/HTTP/HTTPRequest.h"

#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/URLText.h"

#include <strings.h>

#include <cstring>
#include <new>

namespace ClientCore {

using namespace EngineCore;

namespace {

// A NUL inside the text counts too: the text goes on the wire by its length.
bool HasControlCharacter(const String& text) {
    const char* p = text.GetBuffer();
    for (uint32_t i = 0; i < text.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

HTTPRequest::HTTPRequest() = default;

HTTPRequest::~HTTPRequest() = default;

String HTTPRequest::URLForLog(const String& url) { return URLText::ForLog(url); }

String HTTPRequest::URLWithoutPassword(const String& url) { return URLText::WithoutPassword(url); }

const char* HTTPRequest::GetRefusal(const String& url, const String& cookie, const String* fileName) {
    // Read in place: copies that the heap refused would take any URL for an "https://" one.
    if (url.GetLength() >= 8 && strncasecmp(url.GetBuffer(), "https://", 8) == 0) return "HTTPS is not available (no TLS)";
    if (HasControlCharacter(url) || HasControlCharacter(cookie) || (fileName && HasControlCharacter(*fileName)))
        return "Control character in an HTTP request line or header";
    return nullptr;
}

HTTPRequest* HTTPRequest::Begin(const String& url, const String& cookie, const String* fileName) {
    if (const char* refusal = GetRefusal(url, cookie, fileName)) {
        Log::ErrorF(116, "%s: request to %s refused", refusal, URLForLog(url).GetBuffer());
        return nullptr;
    }
    void* block = Memory::AllocBlock(sizeof(HTTPRequest), 0, __FILE__, __LINE__);
    if (!block) return nullptr;
    HTTPRequest* request = new (block) HTTPRequest();
    request->m_url = url;
    request->m_requestURI = PackURI::RequestURI(url);
    return request;
}

void HTTPRequest::Finish(bool post, HTTPResponseCallback callback, void* user1, void* user2) {
    m_callback = callback;
    m_user1 = user1;
    m_user2 = user2;
    if (!post)
        MessageBuilder::HTTP_Write_GetRequest(m_requestURI, m_extraHeaders, &m_io);
    else
        MessageBuilder::HTTP_Write_PostRequest(m_requestURI, m_extraHeaders, m_requestBody, &m_io);
    m_sending = true;
}

HTTPRequest* HTTPRequest::CreateGet(const String& url, const String& cookie, HTTPResponseCallback callback,
                                    void* user1, void* user2, bool lf) {
    HTTPRequest* request = Begin(url, cookie, nullptr);
    if (!request) return nullptr;
    MessageBuilder::HTTP_Write_FormHeaders(cookie, lf, request->m_extraHeaders);
    request->Finish(false, callback, user1, user2);
    return request;
}

HTTPRequest* HTTPRequest::CreatePost(const String& url, const String& cookie, const Buffer& formBody,
                                     HTTPResponseCallback callback, void* user1, void* user2, bool lf) {
    HTTPRequest* request = Begin(url, cookie, nullptr);
    if (!request) return nullptr;
    MessageBuilder::HTTP_Write_FormHeadersWithLength(cookie, formBody, lf, request->m_extraHeaders,
                                                     request->m_requestBody);
    request->Finish(true, callback, user1, user2);
    return request;
}

HTTPRequest* HTTPRequest::CreateFilePost(const String& url, const String& cookie, const Buffer& fileData,
                                         const String& fileName, HTTPResponseCallback callback, void* user1,
                                         void* user2, bool lf) {
    HTTPRequest* request = Begin(url, cookie, &fileName);
    if (!request) return nullptr;
    MessageBuilder::HTTP_Write_MultipartFile(cookie, fileData, fileName, lf, request->m_extraHeaders,
                                             request->m_requestBody);
    request->m_fileName = fileName;
    request->Finish(true, callback, user1, user2);
    return request;
}

void HTTPRequest::Destroy(HTTPRequest*& request) { Memory::Free(request, true); }

void HTTPRequest::FailOversized(const char* what) {
    Log::ErrorF(102, "%s sent a %s too large", URLForLog(m_url).GetBuffer(), what);
    m_received.Empty(true);
    m_failureTold = true;
    Fail("the answer is too large");
}

void HTTPRequest::FailTooLarge() {
    m_failureText.Format("the answer is larger than %u MiB", m_bodyLimit >> 20);
    Log::ErrorF(102, "%s: %s", URLForLog(m_url).GetBuffer(), m_failureText.GetBuffer());
    m_received.Empty(true);
    m_responseBody.Empty(true);
    m_failureTold = true;
    Fail(m_failureText.GetBuffer());
}

void HTTPRequest::SetStoredBody(uint32_t limit) {
    m_stored = true;
    m_bodyLimit = limit;
}

void HTTPRequest::Fail(const char* reason) {
    m_failure = reason;
    m_statusOK = false;
    SetComplete(true);
}

void HTTPRequest::FailWithLine(const char* reason) {
    Log::ErrorF(102, "%s: %s", URLForLog(m_url).GetBuffer(), reason);
    m_failureTold = true;
    Fail(reason);
}

void HTTPRequest::FailForMemory() {
    m_received.Empty(true);
    m_responseBody.Empty(true);
    FailWithLine("not enough memory to take the answer");
}

void HTTPRequest::Send() {
    if (!Connected()) return;
    // What the socket takes now, up to a bound that keeps the worker's pass short.
    const uint32_t unsent = m_io.GetDataSize() - m_sendOffset;
    const int32_t n =
        GetOutput().SendSome(m_io.GetData() + m_sendOffset, unsent < kMaxSendPerPass ? unsent : kMaxSendPerPass);
    if (n < 0) {
        // The connection broke while sending: nothing more goes out. An answer the server sent before
        // (or the end of the stream) is read as usual; an upload cut short is never taken for done.
        m_sending = false;
        m_sendCutShort = true;
        m_io.Empty(true);
        m_sendOffset = 0;
        return;
    }
    if (n == 0) return;
    const uint32_t sent = static_cast<uint32_t>(n);
    m_transferred += sent;
    m_windowBytes += sent;
    m_transferStarted = true;
    m_sendOffset += sent;
    if (m_sendOffset >= m_io.GetDataSize()) {
        m_sending = false;
        m_io.Empty(true);
        m_sendOffset = 0;
    }
    // Only progress restarts the idle timer, so a connection that breaks while sending still times out.
    m_idleTimer.Reset();
}

bool HTTPRequest::IsKnownShort() const {
    if (m_responseHeader.IsEmpty()) return true;
    if (m_chunked) return !m_chunkedDone;
    return !m_lengthUnknown && m_transferred != m_contentLength;
}

bool HTTPRequest::AcceptHeader() {
    MessageParser::HTTP_Read_HeaderField(m_responseHeader, MessageParser::kStatus, &m_statusOK);
    const String url = URLForLog(m_url);
    if (m_sending) {
        // The server answered before it had the whole request: the rest is not sent.
        m_sending = false;
        m_sendCutShort = true;
        m_io.Empty(true);
        m_sendOffset = 0;
        if (!m_statusOK) {
            // Its refusal is the answer: the request has failed, whatever body follows.
            SetComplete(true);
            return false;
        }
        if (m_upload) {
            Log::ErrorF(102, "%s answered before the whole upload was sent", url.GetBuffer());
            m_failureTold = true;
            Fail("the server answered before the whole upload was sent");
            return false;
        }
    }
    // A header that two readers could read as two answers (a coding hidden behind a NUL or a folded line, a
    // second coding after "identity", a length that is no number) is no answer: its body would be taken for
    // what it is not. An error's header needs no reading, its answer has failed already.
    if (const char* unreadable = m_statusOK ? MessageParser::HTTP_Check_Header(m_responseHeader) : nullptr) {
        FailWithLine(unreadable);
        return false;
    }
    String coding;
    if (MessageParser::HTTP_Find_Field(m_responseHeader, "Content-Encoding", coding) && !coding.IsEmpty() &&
        coding.Compare(String("identity"), false) != 0) {
        // Nothing here decodes a compressed body: stored as it came, it would be taken for the content.
        String shown;
        for (uint32_t i = 0; i < coding.GetLength() && i < 32; ++i) {
            const unsigned char c = static_cast<unsigned char>(coding.GetBuffer()[i]);
            shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        }
        Log::ErrorF(102, "%s: the answer's content coding '%s' cannot be read", url.GetBuffer(), shown.GetBuffer());
        m_failureTold = true;
        Fail("the answer's content coding cannot be read");
        return false;
    }
    String transfer;
    m_chunked = MessageParser::HTTP_Find_Field(m_responseHeader, "Transfer-Encoding", transfer) &&
                transfer.Compare(String("identity"), false) != 0;
    if (m_chunked && transfer.Compare(String("chunked"), false) != 0) {
        FailWithLine("the answer's transfer coding cannot be read");
        return false;
    }
    int32_t length = 0;
    // A chunked body carries its own lengths: a Content-Length beside it means nothing.
    m_lengthUnknown =
        m_chunked || !MessageParser::HTTP_Read_HeaderField(m_responseHeader, MessageParser::kContentLength, &length);
    m_contentLength = m_lengthUnknown ? 0 : static_cast<uint32_t>(length);
    m_transferred = 0;
    // An announced length past the limit fails at once, before any of the body is taken.
    if (!m_lengthUnknown && m_contentLength > m_bodyLimit) {
        FailTooLarge();
        return false;
    }
    return true;
}

bool HTTPRequest::TakeBody() {
    if (m_received.IsEmpty()) return true;
    if (m_chunked) {
        const uint32_t before = m_responseBody.GetDataSize();
        // A chunk that the body has no room for ends the decoding as a broken one would: told as what it is.
        const Memory::RefusalWatch watch;
        const MessageParser::HTTPChunkedResult result = MessageParser::HTTP_Decode_Chunked(
            m_chunkedState, m_received.GetData(), m_received.GetDataSize(), m_responseBody);
        m_received.Empty(false);
        const uint32_t added = m_responseBody.GetDataSize() - before;
        if (watch.Refused()) {
            FailForMemory();
            return false;
        }
        if (result == MessageParser::HTTPChunkedResult::kBroken) {
            m_responseBody.Empty(true);
            FailWithLine("the answer's chunked body is malformed");
            return false;
        }
        if (m_transferred + uint64_t{added} > m_bodyLimit) {
            FailTooLarge();
            return false;
        }
        m_transferred += added;
        m_chunkedDone = result == MessageParser::HTTPChunkedResult::kDone;
        return true;
    }
    if (m_transferred + uint64_t{m_received.GetDataSize()} > m_bodyLimit) {
        FailTooLarge();
        return false;
    }
    if (!m_responseBody.AddData(m_received.GetDataSize(), m_received.GetData())) {
        FailForMemory();
        return false;
    }
    m_transferred += m_received.GetDataSize();
    m_received.Empty(false);
    return true;
}

bool HTTPRequest::TakeReceived() {
    // An answer begins with its status line: anything else (an HTTP/0.9 server, a proxy's page) has no
    // header, and its text would be read as one and what follows its first empty line as the body. It is
    // refused as soon as its first bytes show it.
    static const char* const kNotAnAnswer = "the answer does not begin with an HTTP status line";
    while (m_responseHeader.IsEmpty()) {
        const uint32_t held = m_received.GetDataSize();
        if (held != 0 && std::memcmp(m_received.GetData(), "HTTP/", held < 5 ? held : 5) != 0) {
            m_received.Empty(true);
            FailWithLine(kNotAnAnswer);
            return false;
        }
        // A header or a start of the body that the heap cut short would be read as the answer's.
        const Memory::RefusalWatch watch;
        String header;
        Buffer rest;
        const bool split = MessageParser::HTTP_Split_Response(m_received, header, rest);
        if (watch.Refused()) {
            FailForMemory();
            return false;
        }
        if (!split) {
            if (m_received.GetDataSize() > kMaxHeaderBytes) FailOversized("response header");
            return false;
        }
        if (header.GetLength() > kMaxHeaderBytes) {
            FailOversized("response header");
            return false;
        }
        m_received.Empty(false);
        if (!m_received.AddData(rest.GetDataSize(), rest.GetData())) {
            FailForMemory();
            return false;
        }
        const uint32_t code = MessageParser::HTTP_Read_StatusCode(header);
        if (code == 0) {
            m_received.Empty(true);
            FailWithLine(kNotAnAnswer);
            return false;
        }
        if (code >= 100 && code < 200) {
            // An interim answer ("100 Continue"): the real one follows. Every one costs its bytes, so a
            // server that sends nothing else still ends by the idle and size limits; a count bounds it too.
            if (++m_interimAnswers > 64) {
                FailOversized("run of interim answers");
                return false;
            }
            continue;
        }
        if (!m_responseHeader.TryAssign(header.GetBuffer(), header.GetLength())) {
            FailForMemory();
            return false;
        }
        // A coding or a length whose text the heap cut short would be read as another.
        const Memory::RefusalWatch reading;
        if (!AcceptHeader()) return false;
        if (reading.Refused()) {
            FailForMemory();
            return false;
        }
    }
    return TakeBody();
}

void HTTPRequest::Receive() {
    if (!Connected()) return;
    if (m_received.GetAllocSize() == 0) m_received.Reserve(64u << 10);
    const int32_t n = GetInput().Receive(m_received);
    if (n > 0) {
        m_windowBytes += static_cast<uint32_t>(n);
        m_idleTimer.Reset();
        if (!TakeReceived()) return;
        m_transferStarted = m_transferStarted || m_transferred != 0;
        if (!m_chunked && !m_lengthUnknown && m_transferred > m_contentLength) {
            // More body than the header announced: the response cannot be trusted.
            Fail("the answer is longer than its Content-Length");
            return;
        }
        SetComplete(m_chunked ? m_chunkedDone : (!m_lengthUnknown && m_transferred == m_contentLength));
        return;
    }
    int error = 0;
    if (n <= 0 && GetInput().Ended(error)) {
        // Readable with nothing pending: the peer has closed (or broken) the connection.
        const bool header = !m_responseHeader.IsEmpty();
        if (error != 0) {
            // A reset (or another error) never ends an answer: what came may be cut off anywhere, even when
            // no length said where the answer ends.
            Fail(header ? "the connection broke before the whole answer" : "the connection broke without an answer");
            return;
        }
        if (IsKnownShort()) {
            // Closed before the whole response arrived: a failed response, not a short success.
            Fail(header ? "the connection closed before the whole answer" : "the connection closed without an answer");
            return;
        }
        SetComplete(true);
    }
}

bool HTTPRequest::DeliverResponse() {
    if (!m_callback) {
        m_lastResult = 0;
        m_responseBody.Empty(true);
        MessageParser::HTTP_Read_HeaderField(m_responseHeader, MessageParser::kSetCookie, &m_cookie);
        return !m_responseHeader.IsEmpty();
    }
    const bool hasBody = !m_responseBody.IsEmpty();
    const int32_t size = m_statusOK ? static_cast<int32_t>(m_responseBody.GetDataSize()) : -2;
    const int32_t result = m_callback(hasBody ? m_responseBody.GetData() : nullptr, size, m_contentLength, IsComplete(),
                                      m_responseHeader.GetBuffer(), m_user1, m_user2);
    const int32_t previous = m_lastResult;
    m_lastResult = result;
    const uint32_t held = m_responseBody.GetDataSize();
    const bool grew = held > m_lastHeldSize;
    m_lastHeldSize = held;
    switch (result) {
    case 0:
        SetComplete(true);
        m_lastHeldSize = 0;
        m_responseBody.Empty(true);
        MessageParser::HTTP_Read_HeaderField(m_responseHeader, MessageParser::kSetCookie, &m_cookie);
        return true;
    case -1: return false;
    case -2:
        Log::ErrorF(102, "%s cannot be processed.", URLForLog(m_url).GetBuffer());
        m_responseBody.Empty(true);
        SetComplete(true);
        return true;
    case -16:
        // Waiting counts as activity only while bytes keep arriving: a silent peer still times out.
        if (!m_lengthUnknown && grew) m_idleTimer.Reset();
        return false;
    default:
        m_responseBody.Empty(false);
        m_lastHeldSize = 0;
        if (result != previous) m_idleTimer.Reset();
        return false;
    }
}

void HTTPRequest::UpdateIdleTimer() {
    m_idleTimer.Update();
    m_rateTimer.Update();
    if (m_rateTimer.GetDt() > kIdleSeconds && m_windowBytes >= kMinBytesPerIdleTime) {
        m_rateTimer.Reset();
        m_windowBytes = 0;
    }
}

void HTTPRequest::RestartClocks() {
    m_idleTimer.Reset();
    m_rateTimer.Reset();
    m_windowBytes = 0;
}

bool HTTPRequest::IsTooSlow() const {
    // A server that drips its answer (a byte every few seconds) is never idle, yet it would hold its
    // channel, and every request queued behind it, for ever.
    return m_rateTimer.GetDt() > kIdleSeconds && m_windowBytes < kMinBytesPerIdleTime;
}

bool HTTPRequest::IsIdle() const {
    // A chunked body says where it ends: only an answer that ends with its connection is given the short limit.
    const float limit =
        (!m_responseHeader.IsEmpty() && m_lengthUnknown && !m_chunked) ? kShortIdleSeconds : kIdleSeconds;
    return m_idleTimer.GetDt() > limit;
}

}  // namespace ClientCore
