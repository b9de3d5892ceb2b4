// The HTTP request texts and the reading of response headers.

#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ClientCore::MessageBuilder;
using ClientCore::MessageParser;
using EngineCore::Buffer;
using EngineCore::String;

namespace {

std::string Text(const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetDataSize()); }

Buffer& Fill(Buffer& b, const std::string& s) {
    b.Empty(false);
    b.AddData(static_cast<uint32_t>(s.size()), s.data());
    return b;
}

std::string Get(const char* url, const char* cookie, bool lf) {
    String headers;
    MessageBuilder::HTTP_Write_FormHeaders(String(cookie), lf, headers);
    Buffer out;
    EXPECT_TRUE(MessageBuilder::HTTP_Write_GetRequest(String(url), headers, &out));
    return Text(out);
}

TEST(MessageBuilderHTTP, GetRequestTexts) {
    struct Case {
        const char* url;
        const char* cookie;
        bool lf;
        std::string expected;
    } cases[] = {
        {"http://h/a/b?x=1", "", false,
         "GET /a/b?x=1 HTTP/1.0\r\nHost: h\r\nUser-Agent: Dravo3D WebPlayer\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n\r\n"},
        // Scheme and host only, and a query right after the host: the path is "/".
        {"http://h", "", false,
         "GET / HTTP/1.0\r\nHost: h\r\nUser-Agent: Dravo3D WebPlayer\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n\r\n"},
        {"http://h?q=1", "", false,
         "GET /?q=1 HTTP/1.0\r\nHost: h\r\nUser-Agent: Dravo3D WebPlayer\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n\r\n"},
        // LF mode: only the form block's lines lose their CR.
        {"http://h/p", "c=1", true,
         "GET /p HTTP/1.0\r\nHost: h\r\nUser-Agent: Dravo3D WebPlayer\r\n"
         "Content-Type: application/x-www-form-urlencoded\nConnection: close\nCookie: c=1;\n\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Get(c.url, c.cookie, c.lf), c.expected) << c.url;
}

// A request asks for the canonical URI of its URL, never for the URL as it is spelled: no fragment, no dot
// segments, every byte that may not stand in a path or query escaped, and the host with its port unless it is
// the scheme's default (RFC 7230). Before, "#level2", "x/../" and a raw blank went into the request line, and
// the Host left any port out.
TEST(MessageBuilderHTTP, ARequestAsksForTheCanonicalURIOfItsURL) {
    const std::pair<const char*, const char*> rows[] = {
        {"http://h:8080/g/Main.kvk#level2", "GET /g/Main.kvk HTTP/1.0\r\nHost: h:8080\r\n"},
        {"http://h:8080/g/x/../Main.kvk", "GET /g/Main.kvk HTTP/1.0\r\nHost: h:8080\r\n"},
        {"http://h:8080/g/./Main.kvk?v=1#x", "GET /g/Main.kvk?v=1 HTTP/1.0\r\nHost: h:8080\r\n"},
        {"http://h:8080/g/Main Game.kvk", "GET /g/Main%20Game.kvk HTTP/1.0\r\nHost: h:8080\r\n"},
        {"http://h/g/\"q\"<a>{b}|c\\d^e`f[g]",
         "GET /g/%22q%22%3Ca%3E%7Bb%7D%7Cc%5Cd%5Ee%60f%5Bg%5D HTTP/1.0\r\nHost: h\r\n"},
        {"http://h/%e9t%C3%A9/\xc3\xa9?q=a b&r=%zz", "GET /%E9t%C3%A9/%C3%A9?q=a%20b&r=%25zz HTTP/1.0\r\nHost: h\r\n"},
        {"http://h/a%2fb/%7euser/x;p=1,2@!$'()*+:", "GET /a%2Fb/~user/x;p=1,2@!$'()*+: HTTP/1.0\r\nHost: h\r\n"},
        {"HTTP://Ada:secret@Host:80/Game.kvk", "GET /Game.kvk HTTP/1.0\r\nHost: host\r\n"},
        {"http://h:/x", "GET /x HTTP/1.0\r\nHost: h\r\n"},
        {"http://[::1]:8080/x", "GET /x HTTP/1.0\r\nHost: [::1]:8080\r\n"},
        {"http://h#only", "GET / HTTP/1.0\r\nHost: h\r\n"},
    };
    for (const auto& row : rows) {
        Buffer out;
        ASSERT_TRUE(MessageBuilder::HTTP_Write_GetRequest(String(row.first), String(), &out));
        EXPECT_EQ(Text(out).rfind(row.second, 0), 0u) << row.first << "\n" << Text(out);
    }
    Buffer body, out;
    ASSERT_TRUE(MessageBuilder::HTTP_Write_PostRequest(String("http://h:81/a/../b c#f"), String(), body, &out));
    EXPECT_EQ(Text(out).rfind("POST /b%20c HTTP/1.0\r\nHost: h:81\r\n", 0), 0u) << Text(out);
}

TEST(MessageBuilderHTTP, PostRequestWorkedExample) {
    Buffer form, body, out;
    Fill(form, "k=v");
    String headers;
    MessageBuilder::HTTP_Write_FormHeadersWithLength(String("c"), form, false, headers, body);
    ASSERT_TRUE(MessageBuilder::HTTP_Write_PostRequest(String("http://h/a/b?x=1"), headers, body, &out));
    EXPECT_EQ(Text(out),
              "POST /a/b?x=1 HTTP/1.0\r\nHost: h\r\nUser-Agent: Dravo3D WebPlayer\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: 3\r\n"
              "Cookie: c;\r\n\r\nk=v");
}

TEST(MessageBuilderHTTP, EmptyFormBodyHasLengthZeroAndNoBytes) {
    Buffer form, body, out;
    String headers;
    MessageBuilder::HTTP_Write_FormHeadersWithLength(String(), form, false, headers, body);
    MessageBuilder::HTTP_Write_PostRequest(String("http://h/"), headers, body, &out);
    EXPECT_NE(Text(out).find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_EQ(Text(out).find("Cookie"), std::string::npos);
    EXPECT_EQ(Text(out).substr(Text(out).size() - 4), "\r\n\r\n");
}

TEST(MessageBuilderHTTP, MultipartBodyAndItsHeaders) {
    Buffer file, body;
    Fill(file, std::string("AB\0C", 4));
    String headers;
    MessageBuilder::HTTP_Write_MultipartFile(String(), file, String("f.bin"), false, headers, body);
    const std::string expectedBody = std::string(
                                         "--BirchFile\r\nContent-Disposition: form-data; name=\"KVFile\"; "
                                         "filename=\"f.bin\"\r\nContent-Type: application/octet-stream\r\n"
                                         "Content-Transfer-Encoding: binary\r\n\r\n") +
                                     std::string("AB\0C", 4) + "\r\n--BirchFile--\r\n";
    EXPECT_EQ(Text(body), expectedBody);
    EXPECT_EQ(std::string(headers.GetBuffer()), "Content-Type: multipart/form-data; boundary=BirchFile\r\n"
                                                "Connection: close\r\nContent-Length: " +
                                                    std::to_string(expectedBody.size()) + "\r\n");
}

TEST(MessageBuilderHTTP, NullOutputWritesNothing) {
    Buffer body;
    EXPECT_FALSE(MessageBuilder::HTTP_Write_GetRequest(String("http://h/"), String(), nullptr));
    EXPECT_FALSE(MessageBuilder::HTTP_Write_PostRequest(String("http://h/"), String(), body, nullptr));
}

TEST(MessageParserHTTP, SplitResponse) {
    Buffer received, body;
    String header;
    EXPECT_FALSE(MessageParser::HTTP_Split_Response(Fill(received, "HTTP/1.0 200 OK\r\nA: b\r\n"), header, body));
    EXPECT_TRUE(header.IsEmpty());
    EXPECT_FALSE(MessageParser::HTTP_Split_Response(Fill(received, "H\nA: b\n\r"), header, body));
    // The header ends at its first empty line, ended by CR LF or by LF alone: whichever comes first, so a
    // CR LF CR LF in a body after an LF LF is the body's.
    struct Case {
        const char* received;
        const char* header;
        const char* body;
    };
    const Case cases[] = {
        {"H\n\nbody", "H\n\n", "body"},
        {"H\r\n\r\n", "H\r\n\r\n", ""},
        {"H\r\nX\r\n\r\nY\n\nZ", "H\r\nX\r\n\r\n", "Y\n\nZ"},
        {"H\r\nX\n\nY\r\n\r\nZ", "H\r\nX\n\n", "Y\r\n\r\nZ"},
        {"HTTP/1.0 200 OK\nContent-Type: text/plain\n\nfirst\r\n\r\nsecond", "HTTP/1.0 200 OK\nContent-Type: text/plain\n\n",
         "first\r\n\r\nsecond"},
        {"H\nX\n\r\nbody\r\n\r\n", "H\nX\n\r\n", "body\r\n\r\n"},
        {"H\r\nX\r\n\nbody", "H\r\nX\r\n\n", "body"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(MessageParser::HTTP_Split_Response(Fill(received, c.received), header, body)) << c.received;
        EXPECT_STREQ(header.GetBuffer(), c.header) << c.received;
        EXPECT_EQ(Text(body), c.body) << c.received;
    }
}

TEST(MessageParserHTTP, HeaderFields) {
    const String header("HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\nSet-Cookie: sid=42; Path=/\r\n"
                        "Last-Modified: Mon\r\nETag: \"v1\"\r\nTransfer-Coding: chunked\r\n\r\n");
    bool flag = false;
    int32_t length = -1;
    String text;
    EXPECT_TRUE(MessageParser::HTTP_Read_HeaderField(header, MessageParser::kStatus, &flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(MessageParser::HTTP_Read_HeaderField(header, MessageParser::kContentLength, &length));
    EXPECT_EQ(length, 12);
    EXPECT_TRUE(MessageParser::HTTP_Read_HeaderField(header, MessageParser::kSetCookie, &text));
    EXPECT_STREQ(text.GetBuffer(), "sid=42");
    EXPECT_TRUE(MessageParser::HTTP_Read_HeaderField(header, MessageParser::kLastModified, &text));
    EXPECT_STREQ(text.GetBuffer(), "Mon");
    EXPECT_TRUE(MessageParser::HTTP_Read_HeaderField(header, MessageParser::kETag, &text));
    EXPECT_STREQ(text.GetBuffer(), "v1");
    EXPECT_TRUE(MessageParser::HTTP_Read_HeaderField(header, MessageParser::kTransferCoding, &flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(MessageParser::HTTP_Read_HeaderField(header, 8, &flag));
    EXPECT_FALSE(MessageParser::HTTP_Read_HeaderField(header, MessageParser::kStatus, nullptr));
    EXPECT_FALSE(MessageParser::HTTP_Read_HeaderField(String(), MessageParser::kStatus, &flag));
}

TEST(MessageParserHTTP, FieldEdgeCases) {
    int32_t length = -1;
    String text;
    // A quoted length, a name in lower case, an ETag on the status line.
    EXPECT_TRUE(MessageParser::HTTP_Read_HeaderField(String("HTTP/1.0 200 OK\r\nContent-Length: \"7\"\r\n\r\n"),
                                                     MessageParser::kContentLength, &length));
    EXPECT_EQ(length, 7);
    length = -1;
    EXPECT_TRUE(MessageParser::HTTP_Read_HeaderField(String("HTTP/1.0 200 OK\r\ncontent-length: 8\r\n\r\n"),
                                                     MessageParser::kContentLength, &length));
    EXPECT_EQ(length, 8);
    EXPECT_FALSE(MessageParser::HTTP_Read_HeaderField(String("ETag: v\r\n\r\n"), MessageParser::kETag, &text));
    // A value with no line end after it, and a length too large for 32 bits (saturates).
    EXPECT_FALSE(MessageParser::HTTP_Read_HeaderField(String("HTTP/1.0 200 OK\r\nContent-Length: 5"),
                                                      MessageParser::kContentLength, &length));
    EXPECT_TRUE(MessageParser::HTTP_Read_HeaderField(String("HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n"),
                                                     MessageParser::kContentLength, &length));
    EXPECT_EQ(length, 0x7FFFFFFF);
}

// Success is the status line's code 200, whatever its reason text, and nothing else in the header; a field
// is named at the start of a line, in any case, never inside another field.
TEST(MessageParserHTTP, SuccessIsCode200AndFieldsStartTheirLines) {
    struct StatusCase {
        const char* header;
        bool ok;
    };
    for (const StatusCase& c : std::vector<StatusCase>{
             {"HTTP/1.0 200 OK\r\n\r\n", true},
             {"HTTP/1.1 200 Okay\r\n\r\n", true},
             {"HTTP/1.1 200 \r\n\r\n", true},
             {"HTTP/1.0 200\r\n\r\n", true},
             {"HTTP/1.0 404 Not Found\r\n\r\n", false},
             {"HTTP/1.1 302 Found\r\nLocation: /200 OK\r\n\r\n", false},
             {"HTTP/1.1 500 Internal Server Error\r\nX-Upstream-Status: 200 OK\r\n\r\n", false},
             {"HTTP/1.1 204 No Content\r\n\r\n", false},
             {"<p>200 OK</p>\r\n\r\n", false},
         }) {
        bool ok = !c.ok;
        EXPECT_TRUE(MessageParser::HTTP_Read_HeaderField(String(c.header), MessageParser::kStatus, &ok)) << c.header;
        EXPECT_EQ(ok, c.ok) << c.header;
    }
    struct FieldCase {
        uint32_t field;
        const char* fields;  // after the status line
        const char* value;   // null: absent
    };
    for (const FieldCase& c : std::vector<FieldCase>{
             {MessageParser::kSetCookie, "X-Note: Set-Cookie: sid=x\r\n", nullptr},
             {MessageParser::kSetCookie, "X-Note: Set-Cookie: sid=x\r\nSet-Cookie: sid=z\r\n", "sid=z"},
             {MessageParser::kSetCookie, "set-cookie: sid=y; Path=/\r\n", "sid=y"},
             {MessageParser::kSetCookie, "Set-Cookie2: sid=w\r\n", nullptr},
             {MessageParser::kSetCookie, "X: a\r\n Set-Cookie: folded\r\n", nullptr},
             {MessageParser::kETag, "X-Old-ETag: \"a\"\r\netag: \"b\"\r\n", "b"},
             {MessageParser::kLastModified, "X-Last-Modified-By: ann\r\n", nullptr},
             {MessageParser::kLastModified, "LAST-MODIFIED : Mon\r\n", "Mon"},
             {MessageParser::kContentLength, "X-Original-Content-Length: 10\r\nContent-Length: 4\r\n", "4"},
             {MessageParser::kContentLength, "X-Original-Content-Length: 10\r\n", nullptr},
         }) {
        const String header((std::string("HTTP/1.1 200 OK\r\n") + c.fields + "\r\n").c_str());
        String text("untouched");
        int32_t number = -1;
        const bool isNumber = c.field == MessageParser::kContentLength;
        const bool found = isNumber ? MessageParser::HTTP_Read_HeaderField(header, c.field, &number)
                                    : MessageParser::HTTP_Read_HeaderField(header, c.field, &text);
        EXPECT_EQ(found, c.value != nullptr) << c.fields;
        if (c.value) {
            EXPECT_EQ(isNumber ? std::to_string(number) : std::string(text.GetBuffer()), c.value) << c.fields;
        }
    }
    // The text of a field as it stands, for the cache: the blank after the colon kept, the CR left out.
    String text;
    ASSERT_TRUE(MessageParser::HTTP_Find_FieldText(String("HTTP/1.1 200 OK\r\nX-ETag: a\r\nETAG: \"b\" \r\n\r\n"),
                                                   "ETag", text));
    EXPECT_STREQ(text.GetBuffer(), " \"b\" ");
    ASSERT_TRUE(MessageParser::HTTP_Find_FieldText(String("HTTP/1.1 200 OK\nEtag:c\n\n"), "ETag", text));
    EXPECT_STREQ(text.GetBuffer(), "c");
    EXPECT_FALSE(MessageParser::HTTP_Find_FieldText(String("HTTP/1.1 200 OK\r\nETag: d"), "ETag", text));
}

// A header reads as one answer only when every reader of its fields reads the same: a NUL or a CR that ends
// no line (which hide what follows from one reader), a folded line, a line that is no field, a length
// that is no number and a coding or length given twice each make it unreadable, with the reason.
TEST(MessageParserHTTP, AHeaderReadsAsOneAnswerOrSaysWhyNot) {
    struct Case {
        const char* what;
        std::string fields;  // between the status line and the empty line
        const char* reason;  // null: readable
    };
    const std::vector<Case> cases = {
        {"ordinary fields", "Content-Length: 5\r\nETag: \"e\"\r\nSet-Cookie: a=\x01b\r\n", nullptr},
        {"lines ended by LF alone", "Content-Length: 5\nContent-Encoding: identity\n", nullptr},
        {"blanks before a colon and around a value", "Content-Length :  5 \r\nX-Empty:\r\n", nullptr},
        {"the same length twice", "Content-Length: 5\r\ncontent-length: 5\r\n", nullptr},
        {"a name inside another field", "X-Note: Content-Encoding: gzip\r\nContent-Encoding: identity\r\n", nullptr},
        {"a NUL in a field", std::string("X-Note: a\0b\r\n", 13) + "Content-Encoding: gzip\r\n",
         "the answer's header holds a NUL byte"},
        {"a CR inside a line", "Content-Encoding: identity\rContent-Encoding: gzip\r\n",
         "the answer's header holds a CR that ends no line"},
        {"a folded field", "Content-Encoding:\r\n gzip\r\n", "the answer's header folds a field onto a line of its own"},
        {"a field folded with a tab", "X-Note: a\r\n\tb\r\n", "the answer's header folds a field onto a line of its own"},
        {"a line without a colon", "Content-Length 5\r\n", "the answer's header has a line that is no field"},
        {"a line with no name", ": 5\r\n", "the answer's header has a line that is no field"},
        {"a name with a blank inside", "Content Length: 5\r\n", "the answer's header has a line that is no field"},
        {"an empty length", "Content-Length: \r\n", "the answer's Content-Length is not a number"},
        {"a negative length", "Content-Length: -1\r\n", "the answer's Content-Length is not a number"},
        {"a length in hexadecimal", "Content-Length: 0x10\r\n", "the answer's Content-Length is not a number"},
        {"a length with a tail", "Content-Length: 12abc\r\n", "the answer's Content-Length is not a number"},
        {"a quoted length", "Content-Length: \"7\"\r\n", "the answer's Content-Length is not a number"},
        {"two lengths", "Content-Length: 5\r\nContent-Length: 6\r\n", "the answer's header gives two Content-Lengths"},
        {"two content codings", "Content-Encoding: identity\r\ncontent-encoding: gzip\r\n",
         "the answer's header gives Content-Encoding twice"},
        {"two transfer codings", "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n",
         "the answer's header gives Transfer-Encoding twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer received;
        Fill(received, "HTTP/1.1 200 OK\r\n" + c.fields + "\r\nbody");
        String header;
        Buffer body;
        ASSERT_TRUE(MessageParser::HTTP_Split_Response(received, header, body));
        const char* reason = MessageParser::HTTP_Check_Header(header);
        if (c.reason) {
            EXPECT_STREQ(reason, c.reason);
        } else {
            EXPECT_EQ(reason, nullptr) << reason;
        }
    }
}

TEST(MessageParserHTTP, StatusCodesAndFieldsOfAnyCase) {
    struct Case {
        const char* header;
        uint32_t code;
    };
    for (const Case& c : std::vector<Case>{{"HTTP/1.1 100 Continue\r\n\r\n", 100},
                                           {"HTTP/1.0 200 OK\r\n\r\n", 200},
                                           {"HTTP/1.1 404\r\n\r\n", 404},
                                           {"HTTP/1.1 2000 Odd\r\n\r\n", 0},
                                           {"HTTP/1.1 20 Short\r\n\r\n", 0},
                                           {"XTTP/1.1 200 OK\r\n\r\n", 0},
                                           {"", 0}})
        EXPECT_EQ(MessageParser::HTTP_Read_StatusCode(String(c.header)), c.code) << c.header;
    const String header("HTTP/1.1 200 OK\r\ncontent-ENCODING :  gzip \t\r\nX-Transfer-Encoding: no\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n");
    String value;
    ASSERT_TRUE(MessageParser::HTTP_Find_Field(header, "Content-Encoding", value));
    EXPECT_STREQ(value.GetBuffer(), "gzip");
    ASSERT_TRUE(MessageParser::HTTP_Find_Field(header, "Transfer-Encoding", value));
    EXPECT_STREQ(value.GetBuffer(), "chunked");
    EXPECT_FALSE(MessageParser::HTTP_Find_Field(header, "ETag", value));
    // The status line is not a field.
    EXPECT_FALSE(MessageParser::HTTP_Find_Field(String("ETag: x\r\n\r\n"), "ETag", value));
}

// A chunked body decodes the same whether it comes whole or a byte at a time; broken framing, and sizes,
// size lines and trailers beyond their bounds, are refused.
TEST(MessageParserHTTP, ChunkedBodies) {
    using Result = MessageParser::HTTPChunkedResult;
    struct Case {
        const char* what;
        std::string body;
        Result result;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"two chunks and a trailer", "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\nX: y\r\n\r\n", Result::kDone,
         "hello world"},
        {"LF line ends, hex in both cases", "A\nabcdefghij\na\n0123456789\n0\n\n", Result::kDone,
         "abcdefghij0123456789"},
        {"leading zeros", "00000000004\r\nabcd\r\n0\r\n\r\n", Result::kDone, "abcd"},
        {"bytes after the end are left", "1\r\nz\r\n0\r\n\r\nHTTP/1.1 200 OK", Result::kDone, "z"},
        {"not yet ended", "3\r\nabc\r\n", Result::kMore, "abc"},
        {"no size", "\r\nabc\r\n", Result::kBroken, ""},
        {"not hex", "g\r\n", Result::kBroken, ""},
        {"no line end after the data", "2\r\nabX\r\n", Result::kBroken, "ab"},
        {"a size beyond 32 bits", "100000000\r\n", Result::kBroken, ""},
        {"an endless size line", "1;" + std::string(5000, 'x'), Result::kBroken, ""},
        {"an endless trailer", "0\r\n" + std::string(70000, 't'), Result::kBroken, ""},
    };
    for (const Case& c : cases) {
        for (const bool byByte : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byByte ? " (a byte at a time)" : " (whole)"));
            MessageParser::HTTPChunkedState state;
            Buffer out;
            Result result = Result::kMore;
            const auto* bytes = reinterpret_cast<const uint8_t*>(c.body.data());
            if (byByte) {
                for (size_t i = 0; i < c.body.size() && result == Result::kMore; ++i)
                    result = MessageParser::HTTP_Decode_Chunked(state, bytes + i, 1, out);
            } else {
                result = MessageParser::HTTP_Decode_Chunked(state, bytes, static_cast<uint32_t>(c.body.size()), out);
            }
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(out.GetDataSize() ? std::string(reinterpret_cast<const char*>(out.GetData()), out.GetDataSize())
                                        : std::string(),
                      c.data);
        }
    }
}

}  // namespace
