/*
 * Checks how HTTP messages are parsed, written and framed, with no connection involved. The
 * request and response tests hand a whole message, or just its head, to the parser and read the
 * fields back, or build a message and compare its exact wire text. The reader tests feed bytes in
 * pieces and follow the state returned by each feed, from an unfinished head to a complete,
 * unfinished or failed message. Small wrappers construct the C objects and release them at the end
 * of the scope, and the text helpers copy by pointer and length so that zero bytes survive the
 * comparison.
 */
#include "web/ZelHttpMessageReader.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

std::string Str(const ZelString* s)
{
    return std::string(ZelStringCStr(s), ZelStringLength(s));
}

// Gives back the part of a parsed URI after host and port. The text carries no leading slash: the
// target /a/b?x=1#top comes out as a/b?x=1#top.
std::string PathQueryFragment(const ZelUri* uri)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    ZelUriAppendPathQueryFragment(uri, 0, &out, ZEL_FALSE);
    std::string text = Str(&out);
    ZelStringDestruct(&out);
    return text;
}

// Writes into a fresh buffer, so the result is this response's bytes and nothing else. The check
// is an EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
std::string Wire(const ZelHttpResponse* response)
{
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelHttpResponseToDataBuffer(response, &out));
    std::string text(reinterpret_cast<const char*>(out.data), out.size);
    ZelDataBufferDestruct(&out);
    return text;
}

std::string Body(const ZelHttpResponse* response)
{
    return std::string(reinterpret_cast<const char*>(ZelHttpResponseGetBody(response)),
                       ZelHttpResponseGetBodySize(response));
}

// Parses a request for the length of a scope. When parsing fails, ok is false and r was never
// constructed, so a test must check ok before it reads r.
struct Request
{
    ZelHttpRequest r;
    bool ok;
    explicit Request(const std::string& text, ZelAllocator* allocator = ZelAllocatorGetDefault())
    {
        ok = ZelHttpRequestConstructFromBuffer(&r, text.data(), (uint32_t)text.size(), allocator) != NULL;
    }
    ~Request()
    {
        // A failed construct is not destructed here, so the parser itself has to give back
        // whatever it had allocated before it failed.
        if (ok)
            ZelHttpRequestDestruct(&r);
    }
};

TEST(ZelHttpRequestTest, ParsesTheRequestLineHeadersAndTarget)
{
    // The URI is put together from two places: host and port come from the Host header, path,
    // query and fragment from the target. The url field keeps the target as it was sent. There is
    // no Content-Length here, and the body is still what follows the blank line.
    Request q("GET /a/b?x=1#top HTTP/1.1\r\nHost: h:8080\r\n\r\nbody");
    ASSERT_TRUE(q.ok);
    EXPECT_EQ(Str(&q.r.method), "GET");
    EXPECT_EQ(Str(&q.r.version), "HTTP/1.1");
    EXPECT_EQ(Str(&q.r.url), "/a/b?x=1#top");
    EXPECT_EQ(Str(&q.r.uri.host), "h");
    EXPECT_EQ(q.r.uri.port, 8080u);
    EXPECT_EQ(PathQueryFragment(&q.r.uri), "a/b?x=1#top");
    EXPECT_EQ(ZelVectorSize(&q.r.headers), 1u);
    EXPECT_EQ(Str(&q.r.body), "body");
    EXPECT_STREQ(ZelHttpRequestGetHeader(&q.r, "HOST"), "h:8080");
    EXPECT_EQ(ZelHttpRequestGetHeader(&q.r, "Accept"), nullptr);

    // With no Host header the target is parsed alone, and its first segment is taken as the host:
    // /index.html gives the host index.html, port 0 and an empty path. Code that reads uri.host
    // can't take it for a host the peer named.
    Request noHost("GET /index.html HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(noHost.ok);
    EXPECT_EQ(Str(&noHost.r.uri.host), "index.html");
    EXPECT_EQ(noHost.r.uri.port, 0u);
    EXPECT_EQ(PathQueryFragment(&noHost.r.uri), "");

    // The request line is cut at single blanks, so two in a row enclose an empty url and the next
    // word, /x, lands in version. This parser accepts such a line, while the server tests expect
    // 400 for a doubled blank, so a caller can't rely on this constructor for strictness.
    Request twoBlanks("GET  /x HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(twoBlanks.ok);
    EXPECT_EQ(Str(&twoBlanks.r.url), "");
    EXPECT_EQ(Str(&twoBlanks.r.version), "/x");
}

TEST(ZelHttpRequestTest, HeaderLinesAndMalformedHeads)
{
    // Four header lines give three headers. Blanks after the colon are dropped, and the line
    // without a colon is skipped without failing the head. In the last line the backslashes
    // vanish, the first colon stays in the name and the second one ends it, which gives A:B with
    // the value c.
    Request q("POST / HTTP/1.1\r\nAccept:text/plain\r\nX:    v\r\nnocolon\r\nA\\\\:B\\: c\r\n\r\n");
    ASSERT_TRUE(q.ok);
    std::vector<std::pair<std::string, std::string>> headers;
    for (const ZelStringPair* p = q.r.headers.begin; p != q.r.headers.end; ++p)
        headers.emplace_back(Str(&p->first), Str(&p->second));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Accept", "text/plain"}, {"X", "v"}, {"A:B", "c"}};
    EXPECT_EQ(headers, expected);

    // A request line needs a method, a target and a version that isn't empty. The last text has
    // its second blank but nothing behind it, so it fails just as the one without that blank does.
    for (const char* bad : {"", "\r\n\r\n", "GET\r\n\r\n", "GET /\r\n\r\n", "GET / \r\n\r\n"})
        EXPECT_FALSE(Request(bad).ok) << bad;

    // The head's size is the message reader's to bound: any number of headers and any line length parse.
    std::string many = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 1000; ++i)
        many += "A: b\r\n";
    EXPECT_TRUE(Request(many + "\r\n").ok);
    EXPECT_TRUE(Request("GET / HTTP/1.1\r\nA: " + std::string(20000, 'x') + "\r\n\r\n").ok);
}

TEST(ZelHttpRequestTest, WritesTheWireForm)
{
    ZelHttpRequest r;
    ASSERT_NE(ZelHttpRequestConstruct(&r, "http://h:81/path/x?y=1", "GET", ZelAllocatorGetDefault()), nullptr);
    EXPECT_NE(ZelHttpRequestAddHeader(&r, "A", "b"), nullptr);
    EXPECT_NE(ZelHttpRequestSetBodyCStrLen(&r, "z", 1), nullptr);
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    // The absolute URL is split for the wire: path and query go into the request line, and the
    // host goes into a Host line ahead of the added headers.
    EXPECT_TRUE(ZelHttpRequestToString(&r, &out));
    EXPECT_EQ(Str(&out), "GET /path/x?y=1 HTTP/1.1\r\nHost: h\r\nA: b\r\n\r\nz");

    ZelHttpRequest copy;
    ASSERT_NE(ZelHttpRequestConstructCopy(&copy, &r), nullptr);
    // The string still holds the first request's text, so it is emptied before the copy is written
    // and compared with the same expected form.
    ZelStringClear(&out);
    EXPECT_TRUE(ZelHttpRequestToString(&copy, &out));
    EXPECT_EQ(Str(&out), "GET /path/x?y=1 HTTP/1.1\r\nHost: h\r\nA: b\r\n\r\nz");

    // A header that would start a line of its own is not written.
    EXPECT_NE(ZelHttpRequestAddHeader(&copy, "X", "1\r\nInjected: yes"), nullptr);
    // Adding the header succeeded, so line breaks in a value are caught only when the request is
    // written. A caller has to look at this result and not just at that of the add.
    EXPECT_FALSE(ZelHttpRequestToString(&copy, &out));
    ZelHttpRequestDestruct(&copy);
    ZelStringDestruct(&out);
    ZelHttpRequestDestruct(&r);
}

TEST(ZelHttpRequestTest, AllocationFailuresLeaveNothing)
{
    const std::string text = "GET /a?b=c HTTP/1.1\r\nHost: h\r\nX: y\r\n\r\nbody";
    // Each round lets the allocations fail at a later point, so the parse is broken off at one
    // step after another. The first round that gets through must give a whole request, and it ends
    // the loop.
    for (int n = 0; n < 40; ++n)
    {
        ZelTestAllocator allocator;
        allocator.FailAfter(n);
        // Declared after the allocator, so it is destroyed first and its memory goes back while
        // the allocator still exists.
        Request q(text, allocator.get());
        allocator.Heal();
        if (q.ok)
        {
            EXPECT_EQ(Str(&q.r.body), "body");
            break;
        }
    }
}

TEST(ZelHttpResponseTest, ParsesHeadAndBody)
{
    ZelHttpResponse r;
    ZelHttpResponseConstruct(&r, ZelAllocatorGetDefault());
    // Five bytes follow the head but the length says 4, so the final exclamation mark is left out.
    // The zero byte inside counts as one of the four. Taking sizeof minus one keeps that byte and
    // drops only the literal's own terminator.
    const char raw[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\ncontent-length: 4\r\n\r\n{}\0x!";
    const std::string text(raw, sizeof(raw) - 1);
    EXPECT_TRUE(ZelHttpResponseParse(&r, text.data(), (uint32_t)text.size()));
    EXPECT_EQ(ZelHttpResponseGetStatusCode(&r), 200u);
    EXPECT_EQ(Str(&r.contentType), "application/json");
    EXPECT_STREQ(ZelHttpResponseGetHeader(&r, "CONTENT-LENGTH"), "4");
    EXPECT_EQ(Body(&r), std::string("{}\0x", 4));
    ZelHttpResponseDestruct(&r);

    // A length beyond the bytes that arrived takes only those bytes.
    ZelHttpResponseConstruct(&r, ZelAllocatorGetDefault());
    const std::string short_ = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nab";
    EXPECT_TRUE(ZelHttpResponseParse(&r, short_.data(), (uint32_t)short_.size()));
    EXPECT_EQ(Body(&r), "ab");
    // Appending adds to the bytes that arrived: 2 and 2 make 4, and the declared 1000 that was
    // never met plays no part.
    EXPECT_TRUE(ZelHttpResponseAppendBodyCStr(&r, "cd"));
    EXPECT_EQ(Body(&r), "abcd");
    ZelHttpResponseDestruct(&r);

    // Without a length the body is every byte after the head: a zero byte does not end it.
    ZelHttpResponseConstruct(&r, ZelAllocatorGetDefault());
    // The literal is split before "end" because a hex escape takes every hex digit that follows
    // it: written in one piece, \x01e would become a single byte. The body is 10 bytes: four of
    // signature, two zeros, \x01 and the three letters.
    const char binary[] = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n\x89PNG\0\0\x01"
                          "end";
    const std::string whole(binary, sizeof(binary) - 1);
    EXPECT_TRUE(ZelHttpResponseParse(&r, whole.data(), (uint32_t)whole.size()));
    EXPECT_EQ(Body(&r), std::string("\x89PNG\0\0\x01"
                                    "end",
                                    10));
    ZelHttpResponseDestruct(&r);

    // Every header line of the head is kept, whatever their number and length.
    ZelHttpResponseConstruct(&r, ZelAllocatorGetDefault());
    std::string many = "HTTP/1.1 204 No Content\r\n";
    for (int i = 0; i < 1000; ++i)
        many += "A: b\r\n";
    many += "Z: " + std::string(20000, 'z') + "\r\n\r\n";
    EXPECT_TRUE(ZelHttpResponseParseHead(&r, many.data(), (uint32_t)many.size()));
    // Headers with the same name are neither merged nor replaced: 1000 lines of A and one of Z
    // make 1001 entries.
    EXPECT_EQ(ZelVectorSize(&r.headers), 1001u);
    EXPECT_EQ(strlen(ZelHttpResponseGetHeader(&r, "z")), 20000u);
    ZelHttpResponseDestruct(&r);

    // The first line has a code but no blank and reason after it, which is refused. The last text
    // has a good status line, but the blank line in front of it already ends the head, so the head
    // is empty. After a failure the status code is 0.
    for (const char* bad : {"HTTP/1.1 200\r\n\r\n", "", "\r\n\r\nHTTP/1.1 200 OK"})
    {
        ZelHttpResponseConstruct(&r, ZelAllocatorGetDefault());
        EXPECT_FALSE(ZelHttpResponseParseHead(&r, bad, (uint32_t)strlen(bad))) << bad;
        EXPECT_EQ(r.statusCode, 0u);
        ZelHttpResponseDestruct(&r);
    }
}

TEST(ZelHttpResponseTest, WritesStatusLineHeadersAndBody)
{
    ZelHttpResponse r;
    ZelHttpResponseConstruct(&r, ZelAllocatorGetDefault());
    // A response nobody filled in is still a valid message: it goes out as a 500 with an empty
    // HTML body, not as a success.
    EXPECT_EQ(Wire(&r), "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
    const struct
    {
        uint32_t code;
        // 299 has no phrase of its own here and gets a general one, while 600 is outside the known
        // classes and is written as 500. Only the written line changes: the getter still returns
        // 600.
        const char* line;
    } lines[] = {{200, "200 OK"}, {299, "299 Success"}, {418, "418 I'm a teapot"}, {600, "500 Internal Server Error"}};
    for (const auto& c : lines)
    {
        ZelHttpResponseSetStatusCode(&r, c.code);
        // The 11 is the 9 characters of "HTTP/1.1 " plus the CR LF at the end, so for "200 OK" the
        // first 17 characters are compared.
        EXPECT_EQ(Wire(&r).substr(0, 11 + strlen(c.line)), std::string("HTTP/1.1 ") + c.line + "\r\n");
        EXPECT_EQ(ZelHttpResponseGetStatusCode(&r), c.code);
    }
    ZelHttpResponseSetStatusCode(&r, 200);
    EXPECT_TRUE(ZelHttpResponseAddHeader(&r, "Connection", "Keep-Alive"));
    ZelString content;
    ZelStringConstructCStr(&content, "hello", ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelHttpResponseSetContentString(&r, "text/plain", &content));
    // The string is gone before the response is written, so the response can't depend on it for
    // the body.
    ZelStringDestruct(&content);
    EXPECT_EQ(Wire(&r),
              "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");

    // Copies share the body block.
    ZelHttpResponse copy;
    ASSERT_NE(ZelHttpResponseConstructCopy(&copy, &r), nullptr);
    EXPECT_EQ(copy.body.block, r.body.block);
    EXPECT_EQ(Wire(&copy), Wire(&r));
    // The original is destructed later as well, so each destruct may give up only its own hold on
    // the shared block.
    ZelHttpResponseDestruct(&copy);

    EXPECT_TRUE(ZelHttpResponseAddHeader(&r, "Set-Cookie", "a\r\n\r\n<script>"));
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelHttpResponseToDataBuffer(&r, &out));
    // A refused response leaves the buffer empty. The bad header comes after a good status line,
    // and none of the lines before it may remain as half a message.
    EXPECT_EQ(out.size, 0u);
    ZelDataBufferDestruct(&out);
    ZelHttpResponseDestruct(&r);
}

// Owns a reader for one scope. The flag picks the kind of message: true frames requests, false
// frames responses, and the two differ when no length is given, since a request then has no body
// while a response runs to the close.
struct Reader
{
    ZelHttpMessageReader r;
    explicit Reader(bool requests) { ZelHttpMessageReaderConstruct(&r, requests, ZelAllocatorGetDefault()); }
    ~Reader() { ZelHttpMessageReaderDestruct(&r); }
    ZelHttpMessageReaderState Feed(const std::string& bytes)
    {
        return ZelHttpMessageReaderFeed(&r, bytes.data(), (uint32_t)bytes.size());
    }
    // The body is handed out only once the message is complete. The cases below that stop in the
    // body, chunked or until-close state expect an empty text here although body bytes have
    // arrived.
    std::string Body() const
    {
        return std::string(ZelHttpMessageReaderGetBody(&r), ZelHttpMessageReaderGetBodySize(&r));
    }
};

TEST(ZelHttpMessageReaderTest, FramesResponsesFedInPieces)
{
    const struct
    {
        const char* name;
        std::vector<std::string> pieces;
        // The state after the final piece; those returned for earlier pieces are not compared.
        ZelHttpMessageReaderState last;
        const char* body;
    } cases[] = {
        {"length in two blocks",
         {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", "cde"},
         ZEL_HTTP_READER_COMPLETE,
         "abcde"},
        {"head split inside the blank line",
         {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r", "\n", "x"},
         ZEL_HTTP_READER_COMPLETE,
         "x"},
        {"chunks with extensions",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;a=b\r\nWiki\r", "\n6;x\r\npedia \r\n0\r\n",
          "\r\n"},
         ZEL_HTTP_READER_COMPLETE,
         "Wikipedia "},
        {"chunks with trailers",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n"},
         ZEL_HTTP_READER_COMPLETE,
         "0123456789"},
        {"last chunk awaits the empty line",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n"},
         ZEL_HTTP_READER_CHUNKED,
         ""},
        {"coding beats length",
         {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: gzip, "
          "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
         ZEL_HTTP_READER_COMPLETE,
         "ok"},
        {"neither: until the close", {"HTTP/1.1 200 OK\r\n\r\npart", "ial"}, ZEL_HTTP_READER_UNTIL_CLOSE, ""},
        {"no body for 204", {"HTTP/1.1 204 No Content\r\n\r\n"}, ZEL_HTTP_READER_COMPLETE, ""},
        {"no body for 304",
         {"HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n"},
         ZEL_HTTP_READER_COMPLETE,
         ""},
        /* A length is its decimal value: digits after a sign, up to the first other byte. */
        {"length with trailing text",
         {"HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc"},
         ZEL_HTTP_READER_COMPLETE,
         "abc"},
        {"length with a sign",
         {"HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nab"},
         ZEL_HTTP_READER_COMPLETE,
         "ab"},
        {"length without digits",
         {"HTTP/1.1 200 OK\r\nContent-Length: none\r\n\r\n"},
         ZEL_HTTP_READER_COMPLETE,
         ""},
        /* The value ends with its line, whatever white space it holds. */
        {"empty length, digits after it",
         {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n 5"},
         ZEL_HTTP_READER_COMPLETE,
         ""},
        {"length of a form feed, digits after it",
         {"HTTP/1.1 200 OK\r\nContent-Length: \f\r\n\r\n 5"},
         ZEL_HTTP_READER_COMPLETE,
         ""},
        /* Saturated, not wrapped to 5: a length that cannot be met is never complete. */
        {"length past 32 bits",
         {"HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\nabcde"},
         ZEL_HTTP_READER_BODY,
         ""},
        {"negative length", {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc"}, ZEL_HTTP_READER_BODY, ""},
        /* A chunk size is the hex text up to ';' or CR; the two bytes after the data are its CR LF. */
        {"size not hex is a last chunk",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n"},
         ZEL_HTTP_READER_COMPLETE,
         ""},
        {"size with blanks before the extension",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2 ;x\r\nab\r\n0\r\n\r\n"},
         ZEL_HTTP_READER_COMPLETE,
         "ab"},
        {"two bytes after the data, whatever they are",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n"},
         ZEL_HTTP_READER_COMPLETE,
         "ab"},
        {"long extension",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(5000, 'e') +
          "\r\nx\r\n0\r\n\r\n"},
         ZEL_HTTP_READER_COMPLETE,
         "x"},
        {"head past 64 KiB",
         {"HTTP/1.1 200 OK\r\nX: " + std::string(100000, 'a') + "\r\nContent-Length: 1\r\n\r\nz"},
         ZEL_HTTP_READER_COMPLETE,
         "z"},
    };
    for (const auto& c : cases)
    {
        Reader reader(false);
        // Just a starting value: every case has at least one piece, so a feed always replaces it.
        ZelHttpMessageReaderState state = ZEL_HTTP_READER_HEAD;
        for (const std::string& piece : c.pieces)
            state = reader.Feed(piece);
        EXPECT_EQ(state, c.last) << c.name;
        EXPECT_EQ(reader.Body(), c.body) << c.name;
    }
}

TEST(ZelHttpMessageReaderTest, ABodyWithoutFramingEndsAtTheClose)
{
    Reader reader(false);
    EXPECT_EQ(reader.Feed("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nall "), ZEL_HTTP_READER_UNTIL_CLOSE);
    EXPECT_EQ(reader.Feed("of it"), ZEL_HTTP_READER_UNTIL_CLOSE);
    // Only the close can complete this message, because nothing in its head says where the body
    // ends.
    EXPECT_EQ(ZelHttpMessageReaderClose(&reader.r), ZEL_HTTP_READER_COMPLETE);
    EXPECT_EQ(reader.Body(), "all of it");
    ZelHttpResponse response;
    ZelHttpResponseConstruct(&response, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelHttpMessageReaderGetResponse(&reader.r, &response));
    EXPECT_EQ(response.statusCode, 200u);
    // The length is that of the gathered body, 4 and 5 bytes, though the head named none.
    EXPECT_EQ(response.contentLength, 9u);
    EXPECT_EQ(Body(&response), "all of it");
    ZelHttpResponseDestruct(&response);

    // A close inside a framed body is a failure, not a short message.
    Reader truncated(false);
    truncated.Feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    EXPECT_EQ(ZelHttpMessageReaderClose(&truncated.r), ZEL_HTTP_READER_FAILED);
    // A close before any byte cuts no message short, so the reader stays at the head and reports
    // no failure.
    Reader idle(false);
    EXPECT_EQ(ZelHttpMessageReaderClose(&idle.r), ZEL_HTTP_READER_HEAD);
}

TEST(ZelHttpMessageReaderTest, RejectsMalformedOrOversizedFraming)
{
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The first size is 2 to the 32nd, which 32 bits would wrap to 0, the mark of the last chunk,
    // and so end the message early. FA001 is 1,024,001. In the summing case each chunk is 524,288
    // bytes, and the second size line brings the total to 1,048,576, so it is refused before any
    // of its data arrives.
    const struct
    {
        const char* name;
        std::string text;
        bool requests;
    } cases[] = {
        {"chunk size that would wrap", chunked + "100000000\r\n", false},
        {"chunk size of many digits", chunked + "0000000000000000000000000000001000000000\r\n", false},
        {"chunk size beyond the limit", chunked + "FA001\r\n", false},
        {"chunks adding up beyond the limit",
         chunked + "80000\r\n" + std::string(0x80000, 'x') + "\r\n80000\r\n", false},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", false},
        {"conflicting request lengths", "POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 6\r\n\r\n",
         true},
        {"request with a coding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true},
    };
    for (const auto& c : cases)
    {
        ZelLogCapture quiet(ZelLogRegisterCategory("ZelHttpClient", "HTTP Client"), {});
        Reader reader(c.requests);
        EXPECT_EQ(reader.Feed(c.text), ZEL_HTTP_READER_FAILED) << c.name;
        // Failure is final: further bytes must not be taken for the start of a new message.
        EXPECT_EQ(reader.Feed("more"), ZEL_HTTP_READER_FAILED) << c.name;
    }

    // The whole buffer is the one bound, on a body or a head alike, logged once. Logging runs
    // first, so the category is registered with the registry the reader will see.
    ZelLogInitialize();
    const std::string fill(ZEL_HTTP_MAX_MESSAGE_SIZE, 'x');
    for (const char* start : {"POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", "GET / HTTP/1.1\r\nX: "})
    {
        SCOPED_TRACE(start);
        ZelLogCapture capture(ZelLogRegisterCategory("ZelHttpServer", "HTTP Server"), {ZEL_LOGLEVEL_WARNING});
        Reader reader(true);
        EXPECT_NE(reader.Feed(start), ZEL_HTTP_READER_FAILED);
        // The two halves together are exactly the bound, so the start already in the buffer pushes
        // the total past it during the second half. The first start is stopped inside its body,
        // the second inside a head whose blank line never came.
        EXPECT_NE(reader.Feed(fill.substr(0, ZEL_HTTP_MAX_MESSAGE_SIZE / 2)), ZEL_HTTP_READER_FAILED);
        EXPECT_EQ(reader.Feed(fill.substr(ZEL_HTTP_MAX_MESSAGE_SIZE / 2)), ZEL_HTTP_READER_FAILED);
        ASSERT_EQ(capture.Messages().size(), 1u);
        // Searching backwards from position 0 can match only at the very start, so this tests the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(capture.Messages()[0].rfind("Message of size ", 0), 0u);
    }
    ZelLogUninitialize();
}

/* A size line or extension that trickles in byte by byte is searched once, not again at each
   byte: bounded by the buffer alone, it would otherwise cost the square of its length. */
TEST(ZelHttpMessageReaderTest, LinesTrickledInAreSearchedOnce)
{
    Reader reader(false);
    reader.Feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(reader.Feed("0"), ZEL_HTTP_READER_CHUNKED);
    EXPECT_EQ(reader.Feed("3"), ZEL_HTTP_READER_CHUNKED);
    // The searched mark is how far the buffer has been looked through for a line end. With no CR
    // in sight it stands at the end, and the next feed goes on from there. The size so far is
    // 0003, so leading zeros do no harm.
    EXPECT_EQ(reader.r.searched, ZelStringLength(&reader.r.buffer)) << "the size line, searched to its end";
    EXPECT_EQ(reader.Feed(";e"), ZEL_HTTP_READER_CHUNKED);
    EXPECT_EQ(reader.Feed("xt\r"), ZEL_HTTP_READER_CHUNKED);
    // The mark stops one short so that the CR is looked at again together with the next byte. If
    // it moved past the CR, the LF that follows would never be seen as part of a line end.
    EXPECT_EQ(reader.r.searched, ZelStringLength(&reader.r.buffer) - 1) << "a CR last waits for its LF";
    // This block ends the size line, brings the three data bytes and then only half of the CR LF
    // behind them, so that pair too is split between feeds.
    EXPECT_EQ(reader.Feed("\nabc\r"), ZEL_HTTP_READER_CHUNKED);
    EXPECT_EQ(reader.Feed("\n0\r\nT: 1\r"), ZEL_HTTP_READER_CHUNKED);
    // The LF ends the trailer line and the empty line ends the message. The trailer is read past
    // and does not show up in the body.
    EXPECT_EQ(reader.Feed("\n\r\n"), ZEL_HTTP_READER_COMPLETE);
    EXPECT_EQ(reader.Body(), "abc");
}

TEST(ZelHttpMessageReaderTest, PipelinedRequestsComeOneAfterAnother)
{
    Reader reader(true);
    // One feed carries a whole request, a second one and the first two letters of a third. The
    // state speaks for the first alone, and the rest stays buffered.
    EXPECT_EQ(reader.Feed("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabcGET /b HTTP/1.1\r\nHost: h\r\n\r\nPO"),
              ZEL_HTTP_READER_COMPLETE);
    ZelHttpRequest request;
    ASSERT_NE(ZelHttpMessageReaderGetRequest(&reader.r, &request), nullptr);
    EXPECT_EQ(Str(&request.method), "POST");
    EXPECT_EQ(Str(&request.body), "abc");
    ZelHttpRequestDestruct(&request);

    // Next drops the finished request and frames what is already buffered, with no new bytes. The
    // first request was therefore copied out before this call. The second names no length, so it
    // is complete at its blank line with an empty body.
    EXPECT_EQ(ZelHttpMessageReaderNext(&reader.r), ZEL_HTTP_READER_COMPLETE);
    ASSERT_NE(ZelHttpMessageReaderGetRequest(&reader.r, &request), nullptr);
    EXPECT_EQ(Str(&request.method), "GET");
    EXPECT_EQ(Str(&request.body), "");
    ZelHttpRequestDestruct(&request);

    // Only "PO" is left, which is an unfinished head. The next feed continues it, and the method
    // comes out whole as POST.
    EXPECT_EQ(ZelHttpMessageReaderNext(&reader.r), ZEL_HTTP_READER_HEAD);
    EXPECT_EQ(reader.Feed("ST /c HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), ZEL_HTTP_READER_COMPLETE);
    ASSERT_NE(ZelHttpMessageReaderGetRequest(&reader.r, &request), nullptr);
    EXPECT_EQ(Str(&request.method), "POST");
    ZelHttpRequestDestruct(&request);
}

} // namespace QUILO_UNITY_ID
} // namespace
