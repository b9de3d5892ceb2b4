#pragma once
// One HTTP/1.0 exchange over its own TCP connection. It is created with its whole request text written,
// sends it, reads the response header and body, decides when the response is complete and hands the
// bytes to the caller's response callback. What is sent and what is received are kept apart: an answer
// may come while the request is still being sent, and it then ends the sending (an error status fails
// the request at once; a success is read as the answer, unless the request is an upload, which has then
// not reached the server whole and fails). HTTP/1.1 answers are read too: interim (1xx) answers are
// skipped, a chunked body is decoded, and a content coding other than "identity" fails the request. An
// answer must begin with an HTTP status line, which alone says whether it succeeded (code 200), and its
// header ends at the first empty line (lines ended by CR LF or LF alone); a successful answer's header
// that cannot be read as one answer (MessageParser::HTTP_Check_Header) fails the request; a body without a length ends with
// an orderly close (a reset fails it) or once nothing came for kShortIdleSeconds, as a whole answer. The
// HTTP connection manager creates, queues, places and frees requests: its worker connects them (outside
// the manager's mutex) and calls Send and Receive (under it), its main-thread update calls DeliverResponse
// and HasTimedOut.
//
// The response is outside input: the header may take at most kMaxHeaderBytes, and the body at most
// kMaxDocumentBytes, or the limit of a body stored as it arrives (SetStoredBody); beyond either the request
// fails. A stored body is read at most kReadAheadBytes ahead of its callback, so a fast server waits for a
// slow disk instead of filling memory. A transfer that moves less than kMinBytesPerIdleTime in the idle
// time ends as an idle one does. "https://" URLs are refused (there is no TLS here), and so are control
// characters in the URL, cookie and file name. What is sent asks for the URL's canonical URI, never the URL
// as it is spelled (PackURI::HTTPRequestParts); the URL is kept as given for the log.

#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/HTTP/HTTPResponseCallback.h"
#include "ClientCore/Network/NetworkRequest.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Timer.h"

#include <atomic>
#include <cstdint>

namespace ClientCore {

class HTTPRequest : public NetworkRequest {
public:
    /// Most bytes of a response header.
    static constexpr uint32_t kMaxHeaderBytes = 64u << 10;
    /// Most bytes of a response body that is not stored as it arrives (a document: XML, an environment,
    /// the network configuration, all held in memory by their callbacks).
    static constexpr uint32_t kMaxDocumentBytes = 64u << 20;
    /// Most bytes of a stored body read ahead of its callback.
    static constexpr uint32_t kReadAheadBytes = 4u << 20;
    /// Idle limits: after a header without Content-Length, and otherwise.
    static constexpr float kShortIdleSeconds = 5.0f;
    static constexpr float kIdleSeconds = 20.0f;
    /// A transfer that moves fewer bytes than this (sent or received) in kIdleSeconds is idle too.
    static constexpr uint32_t kMinBytesPerIdleTime = 1024;
    /// Most request bytes one Send hands to the socket (it sends what the socket takes, up to this).
    static constexpr uint32_t kMaxSendPerPass = 256u << 10;

    /// Null when the URL or a header value is refused or memory runs out (each refusal is logged).
    [[nodiscard]]
    static HTTPRequest* CreateGet(const EngineCore::String& url, const EngineCore::String& cookie,
                                  HTTPResponseCallback callback, void* user1, void* user2, bool lf);
    [[nodiscard]]
    static HTTPRequest* CreatePost(const EngineCore::String& url, const EngineCore::String& cookie,
                                   const EngineCore::Buffer& formBody, HTTPResponseCallback callback, void* user1,
                                   void* user2, bool lf);
    [[nodiscard]]
    static HTTPRequest* CreateFilePost(const EngineCore::String& url, const EngineCore::String& cookie,
                                       const EngineCore::Buffer& fileData, const EngineCore::String& fileName,
                                       HTTPResponseCallback callback, void* user1, void* user2, bool lf);
    /// Destroys a request made by a Create operation.
    static void Destroy(HTTPRequest*& request);

    /// The URL as it may be logged (URLText::ForLog): without its query, fragment or anything after a
    /// control character, and without a password.
    static EngineCore::String URLForLog(const EngineCore::String& url);
    /// The URL without the password of a "user:password@" before its host (URLText::WithoutPassword), as
    /// it may be stored; any other text as it is.
    static EngineCore::String URLWithoutPassword(const EngineCore::String& url);
    /// Why a request with these texts would be refused at its creation, or null when it would not.
    static const char* GetRefusal(const EngineCore::String& url, const EngineCore::String& cookie,
                                  const EngineCore::String* fileName);

    /// Worker: sends the next piece of the request text (nothing before the connection stands).
    void Send();
    /// Worker: reads what has arrived (nothing before the connection stands).
    void Receive();
    /// Main thread: calls the callback; true when the request is finished from the caller's side.
    bool DeliverResponse();
    /// The idle time-out test against the last UpdateIdleTimer: idle, or too slow.
    bool HasTimedOut() const { return IsIdle() || IsTooSlow(); }
    /// Nothing moved for the idle limit (against the last UpdateIdleTimer).
    bool IsIdle() const;
    /// Less than kMinBytesPerIdleTime moved in the last kIdleSeconds (against the last UpdateIdleTimer).
    bool IsTooSlow() const;
    void ResetIdleTimer() { m_idleTimer.Reset(); }
    /// Main thread: measures the idle time and the rate; a rate window that moved enough starts anew.
    void UpdateIdleTimer();
    /// Restarts the idle time and the rate window: the request was placed in a channel, or its own
    /// callback holds the server off.
    void RestartClocks();
    /// Counts bytes moved into the rate window (a host's poll that moved them).
    void CountTransfer(uint32_t bytes) { m_windowBytes += bytes; }

    /// Makes the request an upload: its body is what it is for, so an answer that comes before all of it
    /// was sent fails the request even when it is a success.
    void SetUpload(bool value) { m_upload = value; }
    /// An answer came (or the connection broke) before the whole request was sent.
    bool IsSendCutShort() const { return m_sendCutShort; }
    /// The response is known to be incomplete: no header yet, short of its Content-Length, or a chunked
    /// body whose last chunk has not come.
    bool IsKnownShort() const;

    /// Makes the body one that the callback stores as it arrives (a cache file): it may take up to limit
    /// bytes, and the socket is read at most kReadAheadBytes ahead of the callback.
    void SetStoredBody(uint32_t limit);
    /// A stored body that holds kReadAheadBytes not taken by its callback: the socket is not read.
    bool IsHeldOff() const { return m_stored && m_responseBody.GetDataSize() >= kReadAheadBytes; }

    const EngineCore::String& GetURL() const { return m_url; }
    /// What the request asks for: the URL's PackURI::RequestURI (its canonical URI), made at its creation.
    const EngineCore::String& GetRequestURI() const { return m_requestURI; }
    const EngineCore::String& GetFileName() const { return m_fileName; }
    const EngineCore::String& GetHeaders() const { return m_extraHeaders; }
    const EngineCore::Buffer& GetRequestBody() const { return m_requestBody; }
    /// Bytes of the request text still to send (before the first Send: the whole request).
    uint32_t GetUnsentCount() const { return m_io.GetDataSize() - m_sendOffset; }
    const EngineCore::String& GetResponseHeader() const { return m_responseHeader; }
    EngineCore::String& GetResponseHeader() { return m_responseHeader; }
    EngineCore::Buffer& GetResponseBody() { return m_responseBody; }
    const EngineCore::String& GetCookie() const { return m_cookie; }
    bool HasCallback() const { return m_callback != nullptr; }
    /// Ends the request as failed because the heap refused the room for its answer, told in one line with
    /// the URL: a part of an answer is never delivered as the whole.
    void FailForMemory();
    /// Made with these two callback values.
    bool IsFor(const void* user1, const void* user2) const { return m_user1 == user1 && m_user2 == user2; }
    /// Why the response failed on the worker's side (too large, cut short), or null; set before complete.
    const char* GetFailure() const { return m_failure; }
    /// That failure was told in a line of its own, with the URL and the reason.
    bool IsFailureTold() const { return m_failureTold; }

    bool IsComplete() const { return m_complete.load(std::memory_order_acquire); }
    void SetComplete(bool value) { m_complete.store(value, std::memory_order_release); }
    bool IsStatusOK() const { return m_statusOK; }
    void SetStatusOK(bool value) { m_statusOK = value; }
    bool IsLengthUnknown() const { return m_lengthUnknown; }
    void SetLengthUnknown(bool value) { m_lengthUnknown = value; }
    bool IsTransferStarted() const { return m_transferStarted; }
    void SetTransferStarted(bool value) { m_transferStarted = value; }
    uint32_t& Transferred() { return m_transferred; }
    uint32_t& ContentLength() { return m_contentLength; }
    uint32_t GetServerId() const { return m_serverId; }
    void SetServerId(uint32_t id) { m_serverId = id; }
    bool IsSending() const { return m_sending; }
    void SetSending(bool value) { m_sending = value; }
    /// The manager's worker holds the request for its pass, outside the manager's mutex: it is not freed
    /// meanwhile. Read and written under that mutex.
    bool IsInWorkerPass() const { return m_inWorkerPass; }
    void SetInWorkerPass(bool value) { m_inWorkerPass = value; }

    /// Made by the Create operations only (they allocate through Memory).
    HTTPRequest();
    ~HTTPRequest();

private:
    // Steps shared by the three Create operations: checks, allocation, URL.
    static HTTPRequest* Begin(const EngineCore::String& url, const EngineCore::String& cookie,
                              const EngineCore::String* fileName);
    void Finish(bool post, HTTPResponseCallback callback, void* user1, void* user2);
    // Ends the request as failed (a header beyond its cap).
    void FailOversized(const char* what);
    // Ends the request as failed: the body is (or is announced to be) beyond its limit.
    void FailTooLarge();
    // Ends the request as failed for that reason.
    void Fail(const char* reason);
    // Ends the request as failed for that reason, told in one line with the URL.
    void FailWithLine(const char* reason);
    // Takes the answer's header in (skipping interim answers) and then its body from m_received; false
    // when the request ended or the header has not come whole.
    bool TakeReceived();
    // Reads the header just taken: status, length, codings, an answer that came during the sending.
    bool AcceptHeader();
    // Adds received body bytes (decoded when chunked); false when the request ended.
    bool TakeBody();

    EngineCore::String m_url;
    EngineCore::String m_requestURI;
    EngineCore::String m_extraHeaders;
    EngineCore::Buffer m_requestBody;
    EngineCore::String m_fileName;
    HTTPResponseCallback m_callback = nullptr;
    void* m_user1 = nullptr;
    void* m_user2 = nullptr;
    EngineCore::String m_responseHeader;
    EngineCore::Buffer m_responseBody;
    uint32_t m_contentLength = 0;
    EngineCore::String m_cookie;
    bool m_lengthUnknown = false;
    std::atomic<bool> m_complete{false};
    bool m_statusOK = true;
    bool m_transferStarted = false;
    uint32_t m_transferred = 0;
    EngineCore::Timer m_idleTimer;
    EngineCore::Timer m_rateTimer;  // the rate window: its start, and bytes moved since
    uint32_t m_windowBytes = 0;
    uint32_t m_bodyLimit = kMaxDocumentBytes;
    bool m_stored = false;
    int32_t m_lastResult = 0;
    uint32_t m_lastHeldSize = 0;  // body bytes held at the previous delivery
    uint32_t m_serverId = 0;
    const char* m_failure = nullptr;
    bool m_failureTold = false;
    EngineCore::String m_failureText;  // a failure that names a number
    bool m_sending = false;
    bool m_inWorkerPass = false;
    bool m_upload = false;
    bool m_sendCutShort = false;
    bool m_chunked = false;
    bool m_chunkedDone = false;
    uint32_t m_interimAnswers = 0;
    MessageParser::HTTPChunkedState m_chunkedState;
    EngineCore::Buffer m_io;        // the request text; its first m_sendOffset bytes are sent
    uint32_t m_sendOffset = 0;
    EngineCore::Buffer m_received;  // received bytes not taken yet (a header still arriving)
};

}  // namespace ClientCore
