#include "ClientCore/Network/HTTP/HTTPRequest.h"

#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <new>

namespace ClientCore {

using namespace EngineCore;

namespace {

bool HasControlCharacter(const String& text) {
    for (const char* p = text.GetBuffer(); *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

HTTPRequest::HTTPRequest() {
    m_io.Reserve(1u << 20);
}

HTTPRequest::~HTTPRequest() = default;

String HTTPRequest::URLForLog(const String& url) {
    uint32_t end = 0;
    const char* text = url.GetBuffer();
    while (text[end] && text[end] != '?' && text[end] != '#' && static_cast<unsigned char>(text[end]) >= 0x20 &&
           text[end] != 0x7F)
        ++end;
    // A password in the authority ("user:password@host") goes too; the user name stays.
    const uint32_t scheme = url.Find("://", 0, end);
    if (scheme == String::kNotFound) return url.Left(end);
    const uint32_t host = scheme + 3;
    uint32_t authorityEnd = url.Find("/", host, end);
    if (authorityEnd == String::kNotFound) authorityEnd = end;
    const uint32_t at = url.FindLast("@", host, authorityEnd);
    const uint32_t colon = at == String::kNotFound ? String::kNotFound : url.Find(":", host, at);
    if (colon == String::kNotFound) return url.Left(end);
    return url.Left(colon) + url.Mid(at, end - at);
}

const char* HTTPRequest::GetRefusal(const String& url, const String& cookie, const String* fileName) {
    if (url.GetLength() >= 8 && url.Left(8).Compare(String("https://"), false) == 0)
        return "HTTPS is not available (no TLS)";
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
    // The Host value: the host the connection goes to, without the port (nor a user name and password).
    if (url.Find("http://", 0, String::kNotFound, false) != String::kNotFound && url.GetLength() > 7) {
        int32_t port = 0;
        NetworkManager::SplitURL(url, request->m_hostHeader, port);
    }
    return request;
}

void HTTPRequest::Finish(bool post, HTTPResponseCallback callback, void* user1, void* user2) {
    m_callback = callback;
    m_user1 = user1;
    m_user2 = user2;
    if (!post)
        MessageBuilder::HTTP_Write_GetRequest(m_url, m_hostHeader, m_extraHeaders, &m_io);
    else
        MessageBuilder::HTTP_Write_PostRequest(m_url, m_hostHeader, m_extraHeaders, m_requestBody, &m_io);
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
    m_io.Empty(false);
    Fail("the answer is too large");
}

void HTTPRequest::FailTooLarge() {
    m_failureText.Format("the answer is larger than %u MiB", m_bodyLimit >> 20);
    Log::ErrorF(102, "%s: %s", URLForLog(m_url).GetBuffer(), m_failureText.GetBuffer());
    m_io.Empty(false);
    m_responseBody.Empty(true);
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

void HTTPRequest::Send() {
    if (!Connected() && !Connect()) return;
    const int32_t n = GetOutput().Send(m_io);
    if (GetOutput().HasFailed() || n <= 0) return;
    const uint32_t sent = static_cast<uint32_t>(n);
    m_transferred += sent;
    m_windowBytes += sent;
    m_transferStarted = true;
    if (sent < m_io.GetDataSize()) {
        m_io.RemoveLeft(sent);
    } else {
        m_sending = false;
        m_io.Empty(false);
    }
    // Only progress restarts the idle timer, so a connection that breaks while sending still times out.
    m_idleTimer.Reset();
}

void HTTPRequest::Receive() {
    if (!Connected() && !Connect()) return;
    const bool headerWasEmpty = m_responseHeader.IsEmpty();
    const int32_t n = GetInput().Receive(m_io);
    if (n > 0) {
        m_windowBytes += static_cast<uint32_t>(n);
        if (headerWasEmpty) {
            if (!MessageParser::HTTP_Split_Response(m_io, m_responseHeader, m_responseBody)) {
                if (m_io.GetDataSize() > kMaxHeaderBytes) FailOversized("response header");
                return;
            }
            if (m_responseHeader.GetLength() > kMaxHeaderBytes) {
                FailOversized("response header");
                return;
            }
            MessageParser::HTTP_Read_HeaderField(m_responseHeader, MessageParser::kStatus, &m_statusOK);
            int32_t length = 0;
            m_lengthUnknown = !MessageParser::HTTP_Read_HeaderField(m_responseHeader, MessageParser::kContentLength,
                                                                   &length);
            m_contentLength = m_lengthUnknown ? 0 : static_cast<uint32_t>(length);
            m_transferred = m_responseBody.GetDataSize();
            m_io.Empty(false);
            // An announced length past the limit fails at once, before any of the body is taken.
            if ((!m_lengthUnknown && m_contentLength > m_bodyLimit) || m_transferred > m_bodyLimit) {
                FailTooLarge();
                return;
            }
        } else {
            if (m_transferred + uint64_t{m_io.GetDataSize()} > m_bodyLimit) {
                FailTooLarge();
                return;
            }
            m_responseBody.AddData(m_io.GetDataSize(), m_io.GetData());
            m_transferred += m_io.GetDataSize();
            m_io.Empty(false);
        }
        m_transferStarted = m_transferStarted || m_transferred != 0;
        m_idleTimer.Reset();
        const bool header = !m_responseHeader.IsEmpty();
        if (header && !m_lengthUnknown && m_transferred > m_contentLength) {
            // More body than the header announced: the response cannot be trusted.
            Fail("the answer is longer than its Content-Length");
            return;
        }
        SetComplete(header && !m_lengthUnknown && m_transferred == m_contentLength);
        return;
    }
    int error = 0;
    if (n <= 0 && GetInput().Ended(error)) {
        // Readable with nothing pending: the peer has closed (or broken) the connection.
        const bool header = !m_responseHeader.IsEmpty();
        if (header) MessageParser::HTTP_Read_HeaderField(m_responseHeader, MessageParser::kStatus, &m_statusOK);
        if (!header || (!m_lengthUnknown && m_transferred != m_contentLength)) {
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
    const float limit = (!m_responseHeader.IsEmpty() && m_lengthUnknown) ? kShortIdleSeconds : kIdleSeconds;
    return m_idleTimer.GetDt() > limit;
}

}  // namespace ClientCore
