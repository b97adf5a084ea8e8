#include "transport/ZelTurnDestination.h"

#include "Zel/Os/ZelLog.h"
#include "transport/Platform/ZelCryptoPlatform.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "transport/ZelMd5.h"
#include "transport/ZelTurnClient.h"

#include <string.h>

static ZelLogCategoryCache gTurnCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelTurn", "Traversal Using Relays around NAT (TURN)");

#define ZEL_TURN_LOG_(level, ...) \
    ZelLogPrintf((level), ZelLogCategoryCacheGet(&gTurnCategory_), __FILE__, __LINE__, __func__, __VA_ARGS__)

/* Secrets leave no copy behind in freed memory. */
static void ZelTurnWipeString_(ZelString* s)
{
    if (s->data && s->capacity)
        ZelCryptoWipe(s->data, s->capacity);
    ZelStringClear(s);
}

static void ZelTurnWipeKey_(ZelDataBuffer* key)
{
    if (key->size && ZelDataBufferIsExclusive(key))
        ZelCryptoWipe(key->data, key->size);
    ZelDataBufferDestruct(key);
}

static void ZelTurnDestinationDelete_(void* object, ZelAllocator* allocator)
{
    ZelTurnDestination* d = static_cast<ZelTurnDestination*>(object);
    ZelListClear(&d->allocations);
    ZelTurnWipeKey_(&d->key);
    ZelStringDestruct(&d->realm);
    ZelTurnWipeString_(&d->password);
    ZelStringDestruct(&d->password);
    ZelStringDestruct(&d->username);
    ZelTransportAddressDestruct(&d->server);
    ZelMutexDestruct(&d->lock);
    ZelAllocatorDeallocate(allocator, d, sizeof(*d));
}

ZelSharedPtr* ZelTurnDestinationConstruct(ZelSharedPtr* destination, const ZelTransportAddress* server,
                                          ZelAllocator* allocator)
{
    ZelTurnDestination* d = static_cast<ZelTurnDestination*>(ZelAllocatorAllocate(allocator, sizeof(*d)));
    if (!d)
        return NULL;
    if (!ZelMutexConstruct(&d->lock))
    {
        ZelAllocatorDeallocate(allocator, d, sizeof(*d));
        return NULL;
    }
    if (!ZelTransportAddressConstructCopy(&d->server, server))
    {
        ZelMutexDestruct(&d->lock);
        ZelAllocatorDeallocate(allocator, d, sizeof(*d));
        return NULL;
    }
    d->credentialKind = ZEL_TURN_CREDENTIALS_NONE;
    ZelStringConstructDefault(&d->username, allocator);
    ZelStringConstructDefault(&d->password, allocator);
    ZelStringConstructDefault(&d->realm, allocator);
    ZelDataBufferConstruct(&d->key, 0, NULL);
    d->credentialsSet = ZEL_FALSE;
    d->realmSet = ZEL_FALSE;
    d->generation = 0;
    ZelListConstructDefault(&d->allocations, allocator);
    d->allocator = allocator;
    if (!ZelSharedPtrConstruct(destination, d, ZelTurnDestinationDelete_, allocator))
    {
        ZelTurnDestinationDelete_(d, allocator);
        return NULL;
    }
    return destination;
}

/* Lock held. Nothing is derived before the kind is known. */
static ZelBool ComputeDestinationKey(ZelTurnDestination* d)
{
    ZelMutexAssertHeld(&d->lock);
    if (!d->credentialsSet || d->credentialKind == ZEL_TURN_CREDENTIALS_NONE)
        return ZEL_TRUE;
    ZelTurnWipeKey_(&d->key);
    if (d->credentialKind == ZEL_TURN_CREDENTIALS_SHORT_TERM)
    {
        uint32_t n = ZelStringLength(&d->password);
        if (!ZelDataBufferConstruct(&d->key, n, d->allocator))
            return ZEL_FALSE;
        if (n)
            memcpy(d->key.data, ZelStringCStr(&d->password), n);
        d->key.size = n;
        return ZEL_TRUE;
    }
    if (!ZelDataBufferConstruct(&d->key, ZEL_MD5_DIGEST_SIZE, d->allocator))
        return ZEL_FALSE;
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    ZelBool ok = ZelMd5Update(&md5, ZelStringCStr(&d->username), ZelStringLength(&d->username)) &&
                 ZelMd5Update(&md5, ":", 1) &&
                 ZelMd5Update(&md5, ZelStringCStr(&d->realm), ZelStringLength(&d->realm)) &&
                 ZelMd5Update(&md5, ":", 1) &&
                 ZelMd5Update(&md5, ZelStringCStr(&d->password), ZelStringLength(&d->password)) &&
                 ZelMd5Final(&md5, d->key.data);
    ZelMd5Destruct(&md5);
    ZelCryptoWipe(&md5, sizeof(md5));
    if (!ok)
    {
        ZelDataBufferDestruct(&d->key);
        return ZEL_FALSE;
    }
    d->key.size = ZEL_MD5_DIGEST_SIZE;
    return ZEL_TRUE;
}

/* Called with the lock held, which it releases: allocations are locked only after it. */
static ZelBool UpdateAllocationCredentials(ZelTurnDestination* d)
{
    ZelMutexAssertHeld(&d->lock);
    if (d->credentialKind == ZEL_TURN_CREDENTIALS_NONE)
    {
        ZelMutexUnlock(&d->lock);
        return ZEL_TRUE;
    }
    ZelList<ZelWeakPtr> copy;
    if (!ZelListConstructCopy(&copy, &d->allocations))
    {
        ZelMutexUnlock(&d->lock);
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Failure duplicating TURN destination %p's allocations list", (void*)d);
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&d->lock);
    for (ZelListNode<ZelWeakPtr>* n = ZelListBegin(&copy); n != ZelListEnd(&copy); n = n->next)
    {
        ZelSharedPtr allocation;
        if (!ZelSharedPtrConstructFromWeakPtr(&allocation, &n->element))
            continue;
        RestartAllocationWithCredentials(&allocation);
        ZelSharedPtrDestruct(&allocation);
    }
    ZelListClear(&copy);
    return ZEL_TRUE;
}

ZelBool ZelTurnDestinationSetCredentials(const ZelSharedPtr* destination, const char* username,
                                         const char* password)
{
    ZelTurnDestination* d = static_cast<ZelTurnDestination*>(destination->object);
    ZelMutexLock(&d->lock);
    if (ZelStringEqualCStr(&d->username, username) && ZelStringEqualCStr(&d->password, password))
    {
        ZelMutexUnlock(&d->lock);
        return ZEL_TRUE;
    }
    ZelTurnWipeString_(&d->password);
    ZelBool ok = ZelStringAssignCStr(&d->username, username) && ZelStringAssignCStr(&d->password, password);
    if (ok)
    {
        d->credentialsSet = ZEL_TRUE;
        ++d->generation;
        ok = ComputeDestinationKey(d);
    }
    if (!ok)
    {
        d->credentialKind = ZEL_TURN_CREDENTIALS_NONE;
        ZelStringClear(&d->username);
        ZelTurnWipeString_(&d->password);
        ZelTurnWipeKey_(&d->key);
        ++d->generation;
        d->credentialsSet = ZEL_FALSE;
        ZelMutexUnlock(&d->lock);
        return ZEL_FALSE;
    }
    return UpdateAllocationCredentials(d);
}

static ZelBool ZelTurnAddRaw_(ZelStunMessage* message, uint16_t type, const void* bytes, uint32_t length,
                              const char* name, ZelAllocator* allocator)
{
    ZelStunAttribute attribute;
    if (!ZelStunAttributeConstruct(&attribute, type, bytes, length, allocator))
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct STUN %s attribute", name);
        return ZEL_FALSE;
    }
    ZelBool added = ZelVector_ZelStunAttributePushBack(&message->attributes, &attribute);
    ZelStunAttributeDestruct(&attribute);
    if (!added)
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add STUN %s attribute to message", name);
    return added;
}

ZelBool ZelTurnDestinationAddCredentialsAndSoftware(ZelTurnDestination* d, const ZelDataBuffer* nonce,
                                                    const char* software, ZelStunMessage* message,
                                                    uint64_t* requestGeneration, ZelDataBuffer* key,
                                                    ZelBool* useIntegrity)
{
    ZelAllocator* allocator = message->attributes.allocator;
    *useIntegrity = ZEL_FALSE;
    ZelMutexLock(&d->lock);
    ZelBool useCredentials = d->credentialsSet && d->credentialKind != ZEL_TURN_CREDENTIALS_NONE &&
                             (d->credentialKind == ZEL_TURN_CREDENTIALS_SHORT_TERM || nonce != NULL);
    ZelBool ok = ZEL_TRUE;
    if (useCredentials)
    {
        ZelDataBufferAssign(key, &d->key);
        *useIntegrity = ZEL_TRUE;
        ok = ZelTurnAddRaw_(message, ZEL_STUN_ATTRIBUTE_USERNAME, ZelStringCStr(&d->username),
                            ZelStringLength(&d->username), "USERNAME", allocator);
        if (ok && d->credentialKind == ZEL_TURN_CREDENTIALS_LONG_TERM)
        {
            if (d->realmSet)
                ok = ZelTurnAddRaw_(message, ZEL_STUN_ATTRIBUTE_REALM, ZelStringCStr(&d->realm),
                                    ZelStringLength(&d->realm), "REALM", allocator);
            else
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "No REALM set for destination long-term credentials");
            if (ok && nonce)
                ok = ZelTurnAddRaw_(message, ZEL_STUN_ATTRIBUTE_NONCE, nonce->data, nonce->size, "NONCE", allocator);
            else if (ok)
                ZEL_TURN_LOG_(ZEL_LOGLEVEL_WARNING, "No NONCE set for destination long-term credentials");
        }
        *requestGeneration = d->generation;
    }
    ZelMutexUnlock(&d->lock);
    if (ok)
        ok = ZelTurnAddRaw_(message, ZEL_STUN_ATTRIBUTE_SOFTWARE, software, (uint32_t)strlen(software), "SOFTWARE",
                            allocator);
    if (ok && useCredentials && !ZelStunMessageAddMessageIntegrity(message, key->data, key->size, allocator))
    {
        ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Could not add STUN MESSAGE-INTEGRITY attribute to message");
        ok = ZEL_FALSE;
    }
    return ok;
}

static ZelBool ZelTurnStoreNonce_(ZelDataBuffer* nonce, ZelBool* noncePresent, const ZelDataBuffer* value)
{
    /* A copy of its own: the response's packet may be much larger than the nonce. */
    ZelDataBuffer copy;
    if (!ZelDataBufferConstruct(&copy, value->size, nonce->block ? nonce->block->allocator : ZelAllocatorGetDefault()))
        return ZEL_FALSE;
    if (value->size)
        memcpy(copy.data, value->data, value->size);
    copy.size = value->size;
    ZelDataBufferDestruct(nonce);
    *nonce = copy;
    *noncePresent = ZEL_TRUE;
    return ZEL_TRUE;
}

int32_t ZelTurnDestinationHandleGenericResponseErrors(ZelTurnDestination* d, ZelDataBuffer* nonce,
                                                      ZelBool* noncePresent, uint64_t requestGeneration,
                                                      uint16_t errorCode, const ZelDataBuffer* realmValue,
                                                      const ZelDataBuffer* nonceValue, ZelString* realmText,
                                                      ZelBool* realmSet)
{
    int32_t result = ZEL_TURN_RESPONSE_FAILURE;
    *realmSet = ZEL_FALSE;
    ZelMutexLock(&d->lock);
    if (errorCode == 438)
    {
        if (!nonceValue)
            ZEL_TURN_LOG_(ZEL_LOGLEVEL_ERROR, "Stale Nonce error response did not contain new nonce to use");
        else if (ZelTurnStoreNonce_(nonce, noncePresent, nonceValue) && d->credentialsSet && d->realmSet)
            result = ZEL_TURN_RESPONSE_RETRY;
    }
    else if (errorCode == 401)
    {
        int32_t kind = realmValue ? ZEL_TURN_CREDENTIALS_LONG_TERM : ZEL_TURN_CREDENTIALS_SHORT_TERM;
        ZelBool changed = ZEL_FALSE;
        ZelBool ok = ZEL_TRUE;
        if (realmValue)
        {
            if (!d->realmSet || !ZelStringEqualCStrLen(&d->realm, reinterpret_cast<const char*>(realmValue->data),
                                                       realmValue->size))
            {
                ok = ZelStringAssignCStrLen(&d->realm, reinterpret_cast<const char*>(realmValue->data),
                                            realmValue->size) != NULL;
                d->realmSet = ok;
                changed = ZEL_TRUE;
            }
        }
        else if (d->realmSet)
        {
            d->realmSet = ZEL_FALSE;
            ZelStringClear(&d->realm);
            changed = ZEL_TRUE;
        }
        if (kind != d->credentialKind)
        {
            d->credentialKind = kind;
            changed = ZEL_TRUE;
        }
        if (ok && changed && d->credentialsSet)
        {
            ++d->generation;
            ok = ComputeDestinationKey(d);
        }
        if (ok && nonceValue)
            ok = ZelTurnStoreNonce_(nonce, noncePresent, nonceValue);
        else if (ok)
        {
            ZelDataBufferDestruct(nonce);
            *noncePresent = ZEL_FALSE;
        }
        if (ok)
        {
            if (d->credentialsSet && d->generation > requestGeneration)
                result = ZEL_TURN_RESPONSE_RETRY;
            else
            {
                result = ZEL_TURN_RESPONSE_CREDENTIALS_NEEDED;
                *realmSet = d->realmSet;
                if (!d->realmSet || !ZelStringAssign(realmText, &d->realm))
                    ZelStringClear(realmText);
            }
        }
    }
    ZelMutexUnlock(&d->lock);
    return result;
}
