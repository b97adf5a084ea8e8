/*
 * Implements the platform table over GSSAPI: it looks for SPNEGO, takes the user's default
 * credentials and turns each server answer into the next token. Credentials and context travel
 * through the caller as untyped pointers, so the functions keep no state between calls. A caller
 * acquires credentials, repeats the context step while it answers CONTINUE, then deletes the
 * context and frees the credentials. The table is reached through one atomic pointer that can be
 * swapped.
 */
#include "web/Platform/ZelNegotiatePlatform.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

#include <atomic>
#include <stdio.h>
#include <string.h>
#include <time.h>

static gss_OID_desc spnegoOid_ = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

static void Describe_(const char* step, OM_uint32 major, OM_uint32 minor, char* message, size_t messageSize)
{
    char text[192] = "";
    size_t used = 0;
    OM_uint32 context = 0;
    OM_uint32 ignored;
    gss_buffer_desc status = GSS_C_EMPTY_BUFFER;
    /* The minor code carries the mechanism's reason ("no credentials cache", ...), which helps most. */
    int type = minor != 0 ? GSS_C_MECH_CODE : GSS_C_GSS_CODE;
    OM_uint32 code = minor != 0 ? minor : major;
    do
    {
        // Each call yields one message and moves context on; zero means that was the last. A
        // failing call ends the loop and keeps the text gathered so far.
        if (gss_display_status(&ignored, code, type, GSS_C_NO_OID, &context, &status) != GSS_S_COMPLETE)
            break;
        int n = snprintf(text + used, sizeof text - used, "%s%.*s", used ? "; " : "", (int)status.length,
                         (const char*)status.value);
        gss_release_buffer(&ignored, &status);
        // A cut message ends the loop: with used at 180, 12 bytes remain, so a 20-character
        // message after "; " needs 22 and only 11 characters are kept, terminated by snprintf.
        if (n < 0 || (size_t)n >= sizeof text - used)
            break;
        used += (size_t)n;
    } while (context != 0);
    snprintf(message, messageSize, "%s: major 0x%x, %s", step, major, text);
}

static ZelBool IsAvailable_(char* message, size_t messageSize)
{
    /* Linked at build time; SPNEGO must be among the mechanisms the library knows. */
    OM_uint32 minor = 0;
    gss_OID_set mechanisms = GSS_C_NO_OID_SET;
    OM_uint32 major = gss_indicate_mechs(&minor, &mechanisms);
    if (GSS_ERROR(major))
    {
        Describe_("gss_indicate_mechs", major, minor, message, messageSize);
        return ZEL_FALSE;
    }
    int present = 0;
    gss_test_oid_set_member(&minor, &spnegoOid_, mechanisms, &present);
    gss_release_oid_set(&minor, &mechanisms);
    if (!present)
        snprintf(message, messageSize, "the security library offers no SPNEGO mechanism");
    return present != 0;
}

static ZelBool AcquireCredentials_(void** credentials, int64_t* expiry, char* message, size_t messageSize)
{
    OM_uint32 minor = 0;
    // Seconds left, not a point in time: 36000 at time 1000000 gives the expiry 1036000, and an
    // unlimited lifetime gives INT64_MAX.
    OM_uint32 lifetime = 0;
    gss_OID_set_desc mechs = {1, &spnegoOid_};
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    OM_uint32 major =
        gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE, &cred, NULL, &lifetime);
    if (GSS_ERROR(major))
    {
        Describe_("gss_acquire_cred", major, minor, message, messageSize);
        return ZEL_FALSE;
    }
    *credentials = cred;
    *expiry = lifetime == GSS_C_INDEFINITE ? INT64_MAX : (int64_t)time(NULL) + lifetime;
    return ZEL_TRUE;
}

static ZelNegotiatePlatformResult InitializeContext_(void* credentials, void** context, const char* spn,
                                                     const uint8_t* input, uint32_t inputLength, ZelString* out,
                                                     char* message, size_t messageSize)
{
    /* "HTTP/host" becomes the host-based service name "HTTP@host". */
    char service[512];
    const char* slash = strchr(spn, '/');
    int n = slash ? snprintf(service, sizeof service, "%.*s@%s", (int)(slash - spn), spn, slash + 1)
                  : snprintf(service, sizeof service, "%s", spn);
    // A truncated name would ask for a ticket to another service, so it is refused.
    if (n < 0 || (size_t)n >= sizeof service)
    {
        snprintf(message, messageSize, "service principal name too long");
        return ZEL_NEGOTIATE_PLATFORM_FAILED;
    }
    OM_uint32 minor = 0;
    gss_buffer_desc nameBuffer = {(size_t)n, service};
    gss_name_t target = GSS_C_NO_NAME;
    OM_uint32 major = gss_import_name(&minor, &nameBuffer, GSS_C_NT_HOSTBASED_SERVICE, &target);
    if (GSS_ERROR(major))
    {
        Describe_("gss_import_name", major, minor, message, messageSize);
        return ZEL_NEGOTIATE_PLATFORM_FAILED;
    }
    gss_buffer_desc in = {inputLength, const_cast<uint8_t*>(input)};
    gss_buffer_desc token = GSS_C_EMPTY_BUFFER;
    // NULL on the first call equals GSS_C_NO_CONTEXT and starts a new context. The library may set
    // or change ctx even when it fails, so it is stored back before major is examined, and the
    // caller can still delete it.
    gss_ctx_id_t ctx = static_cast<gss_ctx_id_t>(*context);
    major = gss_init_sec_context(&minor, static_cast<gss_cred_id_t>(credentials), &ctx, target, &spnegoOid_,
                                 GSS_C_DELEG_FLAG | GSS_C_MUTUAL_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS,
                                 input != NULL ? &in : GSS_C_NO_BUFFER, NULL, &token, NULL, NULL);
    *context = ctx;
    OM_uint32 ignored;
    gss_release_name(&ignored, &target);
    ZelNegotiatePlatformResult result = ZEL_NEGOTIATE_PLATFORM_FAILED;
    // CONTINUE_NEEDED is a status bit that GSS_ERROR does not count as an error, and a token can
    // accompany either kind of success, so the token is assigned before the bit is read.
    if (GSS_ERROR(major))
        Describe_("gss_init_sec_context", major, minor, message, messageSize);
    else if (ZelStringAssignCStrLen(out, static_cast<const char*>(token.value), (uint32_t)token.length) == NULL)
        snprintf(message, messageSize, "out of memory for the token");
    else
        result = (major & GSS_S_CONTINUE_NEEDED) ? ZEL_NEGOTIATE_PLATFORM_CONTINUE : ZEL_NEGOTIATE_PLATFORM_OK;
    gss_release_buffer(&ignored, &token);
    return result;
}

static void DeleteContext_(void* context)
{
    // The library clears only the local ctx, so the caller must drop its own pointer afterwards.
    OM_uint32 minor = 0;
    gss_ctx_id_t ctx = static_cast<gss_ctx_id_t>(context);
    if (ctx != GSS_C_NO_CONTEXT)
        gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
}

static void FreeCredentials_(void* credentials)
{
    OM_uint32 minor = 0;
    gss_cred_id_t cred = static_cast<gss_cred_id_t>(credentials);
    if (cred != GSS_C_NO_CREDENTIAL)
        gss_release_cred(&minor, &cred);
}

// The order must match the fields of ZelNegotiatePlatformOps.
static const ZelNegotiatePlatformOps systemOps_ = {IsAvailable_, AcquireCredentials_, InitializeContext_,
                                                   DeleteContext_, FreeCredentials_};
static std::atomic<const ZelNegotiatePlatformOps*> ops_{&systemOps_};

const ZelNegotiatePlatformOps* ZelNegotiatePlatformGetOps(void)
{
    return ops_.load();
}

// Keeps the pointer, not a copy, so the table must outlive its use. Handles made by one table must
// go back to that same table.
void ZelNegotiatePlatformSetOps(const ZelNegotiatePlatformOps* ops)
{
    ops_.store(ops != NULL ? ops : &systemOps_);
}
