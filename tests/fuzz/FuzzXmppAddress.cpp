/* XMPP address texts: the first byte picks a JID ('j'), a stream version ('v') or an "xmpp:" URI (anything
   else). A version that reads prints back as two numbers. An ASCII JID that normalizes normalizes again
   to the same text, unless its node is empty and an "@" is left in it. A URI that splits has a port in
   range and builds again. */
#include "schemas/XmppStreams/ZelSchemaXmppStreams.h"
#include "xmpp/ZelXmppJid.h"
#include "xmpp/ZelXmppUri.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Check_(bool condition, const char* what)
{
    if (!condition)
    {
        fprintf(stderr, "fuzz_xmpp_address: %s\n", what);
        abort();
    }
}

static void Jid_(const char* bytes, uint32_t length, ZelAllocator* allocator)
{
    ZelString jid, bare, again;
    ZelStringConstructCStrLen(&jid, bytes, length, allocator);
    ZelStringConstructDefault(&bare, allocator);
    bool ascii = ZelXmppJidIsAscii(&jid, 0, UINT32_MAX);
    ZelString node;
    ZelStringConstructDefault(&node, allocator);
    ZelXmppJidSplit(&jid, &bare, &node, NULL, NULL);
    bool hasNode = ZelStringLength(&node) != 0;
    ZelStringDestruct(&node);
    if (ZelXmppJidNormalize(&jid))
    {
        ZelStringConstructCopy(&again, &jid);
        /* Beyond ASCII a second pass may differ: the maps and NFC run in an order neither keeps. */
        bool normalized = ZelXmppJidNormalize(&again);
        Check_(!ascii || normalized, "a normalized ASCII JID normalizes");
        /* Written without a node, any "@" left ends a node when read again. */
        bool readsBack = hasNode || ZelStringFindFirstOfChar(&jid, 0, '@') >= ZelStringLength(&jid);
        if (ascii && readsBack && !ZelStringEqual(&again, &jid))
        {
            fprintf(stderr, "once:  [%s]\ntwice: [%s]\n", ZelStringCStr(&jid), ZelStringCStr(&again));
            Check_(false, "ASCII normalization is stable");
        }
        ZelStringDestruct(&again);
    }
    ZelXmppJidToBare(&jid);
    ZelStringDestruct(&bare);
    ZelStringDestruct(&jid);
}

static void Uri_(const char* text, ZelAllocator* allocator)
{
    ZelXmppUri uri;
    if (ZelUriConstructCStr(&uri.uri, text, allocator) == NULL)
        return;
    uri.allocator = allocator;
    uri.port = 0;
    ZelStringConstructDefault(&uri.user, allocator);
    ZelStringConstructDefault(&uri.host, allocator);
    ZelStringConstructDefault(&uri.path, allocator);
    if (ZelXmppUriSplit(&uri))
    {
        Check_(uri.port >= 0 && uri.port <= 65535, "port in range");
        ZelXmppUriBuild(&uri);
    }
    ZelXmppUriDestruct(&uri);
}

static void Version_(const char* text)
{
    ZelXmppStreamVersion version = {0, 0};
    ZelXmppStreamVersionFromString(&version, text);
    char buffer[32];
    size_t needed = ZelXmppStreamVersionToString(&version, buffer, sizeof buffer);
    Check_(needed < sizeof buffer, "a version fits 32 bytes");
    ZelXmppStreamVersion again = {0, 0};
    ZelXmppStreamVersionFromString(&again, buffer);
    Check_(again.major == version.major && again.minor == version.minor, "a printed version reads back");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    char* text = (char*)malloc(size);
    memcpy(text, data + 1, size - 1);
    text[size - 1] = '\0';
    if (data[0] == 'v')
        Version_(text);
    else if (data[0] == 'j')
        Jid_(text, (uint32_t)(size - 1), allocator);
    else
        Uri_(text, allocator);
    free(text);
    return 0;
}
