#include "web/ZelPacScript.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelWildcard.h"
#include "transport/ZelHost.h"
#include "transport/ZelIpAddress.h"
#include "web/Platform/ZelWebProxyPlatform.h"

#include <duktape.h>

#include <stdlib.h>
#include <string.h>

static int Category_(void)
{
    return ZelLogRegisterCategory("ZelWebProxyResolver", "Web Proxy Resolver");
}

/* What one evaluation may use; the engine hands it to the allocator and to the time check. */
typedef struct PacState_
{
    ZelTime deadline;
    size_t memoryLimit;
    size_t memoryInUse;
    ZelBool timedOut;
    ZelBool outOfMemory;
} PacState_;

/* Each block carries its size in front, so that the heap's total can be kept. */
#define PAC_BLOCK_HEADER_ 16u

static void* Alloc_(void* udata, duk_size_t size)
{
    PacState_* state = static_cast<PacState_*>(udata);
    if (size > state->memoryLimit - state->memoryInUse)
    {
        state->outOfMemory = ZEL_TRUE;
        return NULL;
    }
    uint8_t* block = static_cast<uint8_t*>(malloc(PAC_BLOCK_HEADER_ + size));
    if (block == NULL)
        return NULL;
    memcpy(block, &size, sizeof size);
    state->memoryInUse += size;
    return block + PAC_BLOCK_HEADER_;
}

static void Free_(void* udata, void* pointer)
{
    if (pointer == NULL)
        return;
    PacState_* state = static_cast<PacState_*>(udata);
    uint8_t* block = static_cast<uint8_t*>(pointer) - PAC_BLOCK_HEADER_;
    size_t size;
    memcpy(&size, block, sizeof size);
    state->memoryInUse -= size;
    free(block);
}

static void* Realloc_(void* udata, void* pointer, duk_size_t size)
{
    if (pointer == NULL)
        return Alloc_(udata, size);
    if (size == 0)
    {
        Free_(udata, pointer);
        return NULL;
    }
    PacState_* state = static_cast<PacState_*>(udata);
    uint8_t* block = static_cast<uint8_t*>(pointer) - PAC_BLOCK_HEADER_;
    size_t old;
    memcpy(&old, block, sizeof old);
    if (size > old && size - old > state->memoryLimit - state->memoryInUse)
    {
        state->outOfMemory = ZEL_TRUE;
        return NULL;
    }
    uint8_t* grown = static_cast<uint8_t*>(realloc(block, PAC_BLOCK_HEADER_ + size));
    if (grown == NULL)
        return NULL;
    memcpy(grown, &size, sizeof size);
    state->memoryInUse = state->memoryInUse - old + size;
    return grown + PAC_BLOCK_HEADER_;
}

/* Errors inside protected calls are caught; this runs only when the engine itself cannot go on. */
static void Fatal_(void*, const char* message)
{
    ZEL_LOG(ZEL_LOGLEVEL_FATAL, Category_(), "PAC script engine failed: %s", message ? message : "");
    abort();
}

/* Called by the engine every so often while a script runs; true stops it. Once past the deadline it
   keeps answering true, so a script that catches the error is stopped again. */
extern "C" int ZelPacScriptTimeoutCheck_(void* udata)
{
    PacState_* state = static_cast<PacState_*>(udata);
    if (state == NULL)
        return 0;
    if (!state->timedOut && ZelTimeGetCurrentMonotonicTime() > state->deadline)
        state->timedOut = ZEL_TRUE;
    return state->timedOut;
}

/* ---- helpers the script may call ---- */

/* The first IPv4 address of a name or literal, as text; false when there is none. */
static ZelBool ResolveIpv4_(const char* name, ZelString* text)
{
    ZelSocketAddress literal;
    if (ZelSocketAddressConstructIpFromString(&literal, name) != NULL)
        return literal.family == ZEL_AF_INET && ZelSocketAddressAppendIpToString(&literal, text);
    ZelHost host;
    ZelHostStatus status;
    if (ZelHostConstruct(&host, name, 0, ZEL_AF_INET, ZelAllocatorGetDefault(), &status) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelVectorSize(&host) > 0 && ZelSocketAddressAppendIpToString(&host.begin[0], text);
    ZelVectorDestruct(&host);
    return ok;
}

static duk_ret_t DnsResolve_(duk_context* ctx)
{
    const char* name = duk_safe_to_string(ctx, 0);
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    if (ResolveIpv4_(name, &text))
        duk_push_string(ctx, ZelStringCStr(&text));
    else
        duk_push_null(ctx);
    ZelStringDestruct(&text);
    return 1;
}

static duk_ret_t IsResolvable_(duk_context* ctx)
{
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    duk_push_boolean(ctx, ResolveIpv4_(duk_safe_to_string(ctx, 0), &text));
    ZelStringDestruct(&text);
    return 1;
}

static duk_ret_t MyIpAddress_(duk_context* ctx)
{
    /* The address the local name resolves to, as the classic helper answers; loopback when it does not. */
    char name[256] = "";
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    if (ZelWebProxyPlatformGetLocalName(name, sizeof name) && ResolveIpv4_(name, &text))
        duk_push_string(ctx, ZelStringCStr(&text));
    else
        duk_push_string(ctx, "127.0.0.1");
    ZelStringDestruct(&text);
    return 1;
}

static duk_ret_t IsInNet_(duk_context* ctx)
{
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    ZelSocketAddress host;
    ZelSocketAddress pattern;
    ZelSocketAddress mask;
    ZelBool in = ResolveIpv4_(duk_safe_to_string(ctx, 0), &text) &&
                 ZelSocketAddressConstructIpFromString(&host, ZelStringCStr(&text)) != NULL &&
                 ZelSocketAddressConstructIpFromString(&pattern, duk_safe_to_string(ctx, 1)) != NULL &&
                 ZelSocketAddressConstructIpFromString(&mask, duk_safe_to_string(ctx, 2)) != NULL &&
                 host.family == ZEL_AF_INET && pattern.family == ZEL_AF_INET && mask.family == ZEL_AF_INET;
    for (int i = 0; in && i < 4; ++i)
        in = (host.address[i] & mask.address[i]) == (pattern.address[i] & mask.address[i]);
    ZelStringDestruct(&text);
    duk_push_boolean(ctx, in);
    return 1;
}

static duk_ret_t ShExpMatch_(duk_context* ctx)
{
    ZelString text;
    ZelString pattern;
    ZelStringConstructCStr(&text, duk_safe_to_string(ctx, 0), ZelAllocatorGetDefault());
    ZelStringConstructCStr(&pattern, duk_safe_to_string(ctx, 1), ZelAllocatorGetDefault());
    duk_push_boolean(ctx, ZelStringWildcardMatch(&pattern, 0, &text));
    ZelStringDestruct(&pattern);
    ZelStringDestruct(&text);
    return 1;
}

/* The helpers that need nothing but the language. */
static const char helpers_[] = R"JS(
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host); domain = String(domain);
  return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host); hostdom = String(hostdom);
  return host === hostdom || (host.indexOf('.') < 0 && hostdom.indexOf(host + '.') === 0);
}
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
var ZelPacDays_ = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var ZelPacMonths_ = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function ZelPacNow_(args) {
  var a = Array.prototype.slice.call(args);
  var gmt = a.length > 0 && a[a.length - 1] === 'GMT';
  if (gmt) a.pop();
  var d = new Date();
  return { args: a,
    day: gmt ? d.getUTCDay() : d.getDay(), date: gmt ? d.getUTCDate() : d.getDate(),
    month: gmt ? d.getUTCMonth() : d.getMonth(), year: gmt ? d.getUTCFullYear() : d.getFullYear(),
    seconds: gmt ? d.getUTCHours() * 3600 + d.getUTCMinutes() * 60 + d.getUTCSeconds()
                 : d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds() };
}
function ZelPacInRange_(value, low, high) {
  return low <= high ? value >= low && value <= high : value >= low || value <= high;
}
function weekdayRange() {
  var n = ZelPacNow_(arguments), a = n.args;
  var first = ZelPacDays_.indexOf(a[0]), last = a.length > 1 ? ZelPacDays_.indexOf(a[1]) : first;
  return first >= 0 && last >= 0 && ZelPacInRange_(n.day, first, last);
}
function timeRange() {
  var n = ZelPacNow_(arguments), a = n.args.map(Number);
  switch (a.length) {
  case 1: return Math.floor(n.seconds / 3600) === a[0];
  case 2: return ZelPacInRange_(n.seconds, a[0] * 3600, a[1] * 3600 - 1);
  case 4: return ZelPacInRange_(n.seconds, a[0] * 3600 + a[1] * 60, a[2] * 3600 + a[3] * 60 - 1);
  case 6: return ZelPacInRange_(n.seconds, a[0] * 3600 + a[1] * 60 + a[2], a[3] * 3600 + a[4] * 60 + a[5]);
  }
  return false;
}
function dateRange() {
  var n = ZelPacNow_(arguments), a = n.args;
  if (a.length === 0 || a.length > 6 || (a.length > 1 && a.length % 2 !== 0)) return false;
  var half = a.length === 1 ? 1 : a.length / 2;
  function kind(v) {
    if (ZelPacMonths_.indexOf(v) >= 0) return 1;
    return Number(v) >= 1000 ? 0 : 2;
  }
  function value(v) { var m = ZelPacMonths_.indexOf(v); return m >= 0 ? m : Number(v); }
  var current = [n.year, n.month, n.date], low = [], high = [], now = [], used = [false, false, false];
  for (var i = 0; i < half; i++) used[kind(a[i])] = true;
  var lowParts = {}, highParts = {};
  for (i = 0; i < half; i++) {
    lowParts[kind(a[i])] = value(a[i]);
    highParts[kind(a[i])] = value(a[a.length === 1 ? i : half + i]);
  }
  for (i = 0; i < 3; i++) if (used[i]) { low.push(lowParts[i]); high.push(highParts[i]); now.push(current[i]); }
  function code(p) { var c = 0; for (var j = 0; j < p.length; j++) c = c * 10000 + p[j]; return c; }
  if (low.length !== half || high.some(function (v) { return v === undefined || isNaN(v); })) return false;
  return ZelPacInRange_(code(now), code(low), code(high));
}
)JS";

static void LogError_(duk_context* ctx, const char* what)
{
    /* Script text may be long; the first part of the message is enough to find the fault. */
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "PAC script %s: %.200s", what, duk_safe_to_string(ctx, -1));
}

static ZelBool Run_(duk_context* ctx, const char* script, uint32_t scriptLength, const char* url, const char* host,
                    ZelString* result)
{
    duk_push_global_object(ctx);
    /* The engine's own object offers nothing a PAC script needs. */
    duk_del_prop_string(ctx, -1, "Duktape");
    static const duk_function_list_entry natives[] = {
        {"dnsResolve", DnsResolve_, 1}, {"isResolvable", IsResolvable_, 1}, {"myIpAddress", MyIpAddress_, 0},
        {"isInNet", IsInNet_, 3},       {"shExpMatch", ShExpMatch_, 2},     {NULL, NULL, 0}};
    duk_put_function_list(ctx, -1, natives);
    duk_pop(ctx);
    if (duk_peval_lstring(ctx, helpers_, sizeof helpers_ - 1) != 0)
    {
        LogError_(ctx, "helpers failed");
        return ZEL_FALSE;
    }
    duk_pop(ctx);
    if (duk_pcompile_lstring(ctx, 0, script, scriptLength) != 0)
    {
        LogError_(ctx, "does not compile");
        return ZEL_FALSE;
    }
    if (duk_pcall(ctx, 0) != 0)
    {
        LogError_(ctx, "failed while loading");
        return ZEL_FALSE;
    }
    duk_pop(ctx);
    if (!duk_get_global_string(ctx, "FindProxyForURL") || !duk_is_function(ctx, -1))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "PAC script has no function FindProxyForURL");
        return ZEL_FALSE;
    }
    duk_push_string(ctx, url);
    duk_push_string(ctx, host);
    if (duk_pcall(ctx, 2) != 0)
    {
        LogError_(ctx, "FindProxyForURL failed");
        return ZEL_FALSE;
    }
    if (!duk_is_string(ctx, -1))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "PAC script's FindProxyForURL returned no string");
        return ZEL_FALSE;
    }
    duk_size_t length = 0;
    const char* text = duk_get_lstring(ctx, -1, &length);
    if (length >= ZEL_PACSCRIPT_MAX_RESULT_SIZE)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Proxy addresses string too long (max string size is %d characters).",
                (int)ZEL_PACSCRIPT_MAX_RESULT_SIZE);
        return ZEL_FALSE;
    }
    return ZelStringAssignCStrLen(result, text, (uint32_t)length) != NULL;
}

ZelBool ZelPacScriptFindProxyForUrl(const char* script, uint32_t scriptLength, const char* url, const char* host,
                                    const ZelPacScriptLimits* limits, ZelString* result)
{
    if (script == NULL || url == NULL || host == NULL || result == NULL)
        return ZEL_FALSE;
    if (scriptLength > ZEL_PACSCRIPT_MAX_SCRIPT_SIZE)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "PAC script of %u bytes is larger than the %u allowed",
                (unsigned)scriptLength, (unsigned)ZEL_PACSCRIPT_MAX_SCRIPT_SIZE);
        return ZEL_FALSE;
    }
    ZelTime timeLimit = limits != NULL ? limits->timeLimit : ZEL_PACSCRIPT_DEFAULT_TIME_LIMIT;
    PacState_ state;
    state.deadline = ZelTimeGetCurrentMonotonicTime() + timeLimit;
    state.memoryLimit = limits != NULL ? limits->memoryLimit : ZEL_PACSCRIPT_DEFAULT_MEMORY_LIMIT;
    state.memoryInUse = 0;
    state.timedOut = ZEL_FALSE;
    state.outOfMemory = ZEL_FALSE;

    duk_context* ctx = duk_create_heap(Alloc_, Realloc_, Free_, &state, Fatal_);
    if (ctx == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "PAC script engine could not start");
        return ZEL_FALSE;
    }
    ZelBool ok = Run_(ctx, script, scriptLength, url, host, result);
    duk_destroy_heap(ctx);
    if (state.timedOut)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "PAC script stopped after running for longer than %lld ms",
                (long long)(timeLimit / 1000000));
    else if (state.outOfMemory)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "PAC script stopped at its memory limit of %zu bytes",
                state.memoryLimit);
    return ok && !state.timedOut;
}
