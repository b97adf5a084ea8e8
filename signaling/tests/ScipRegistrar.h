/*
 * Plays the login decisions of a SCIP server: the signaling stack calls the static functions in
 * Table through the embedded base, and Of leads from that base back to the object. A successful
 * Authorize enters the connection under its user id, Route and Find look it up there, and
 * Unregistered takes it out again. One mutex guards the state shared between those callbacks and
 * the test's own calls.
 */
#ifndef SIGNALING_TESTS_SCIPREGISTRAR_H
#define SIGNALING_TESTS_SCIPREGISTRAR_H

/* A server-role stack's registration listener for tests. */

#include "signaling/ZelScipServerSignalingConnector.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

/* The registrar's decisions: a scripted status, user ids "id-" + the user name, tokens. */
struct Registrar
{
    /* Must stay the first member, since Of casts a pointer to it straight back to Registrar. */
    ZelScipRegistrationListener base;
    std::mutex m;
    int32_t status = 0;
    std::vector<ZelLoginCredentials> seen; /* copies */
    std::map<std::string, ZelScipRegistrationInterface*> byId;
    int unregistered = 0;
    int peerAlive = 0;
    std::function<void()> onUnregistered; /* runs before the unregister is answered; set it through OnUnregistered */

    /* Under the lock: an unregister may arrive on the socket thread while a test sets the hook. */
    void OnUnregistered(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> hold(m);
        onUnregistered = std::move(hook);
    }

    static Registrar* Of(ZelScipRegistrationListener* l) { return reinterpret_cast<Registrar*>(l); }
    static int32_t Authorize(ZelScipRegistrationListener* l, ZelScipRegistrationInterface* r,
                             const ZelLoginCredentials* credentials, ZelString* userId, ZelLoginTokens* tokens)
    {
        Registrar* self = Of(l);
        std::lock_guard<std::mutex> hold(self->m);
        ZelLoginCredentials copy;
        ZelLoginCredentialsConstructCopy(&copy, credentials);
        /* The list takes over the copy's strings, so the copy is not destructed here; ~Registrar
           does that. Refused logins are recorded too. */
        self->seen.push_back(copy);
        /* A refusal leaves the user id, the tokens and byId untouched. */
        if (self->status != 0)
            return self->status;
        const std::string id = std::string("id-") + ZelStringCStr(&credentials->userName);
        ZelStringAssignCStr(userId, id.c_str());
        ZelString access, refresh;
        ZelStringConstructCStr(&access, "AccessTok-1234", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&refresh, "RefreshTok-5678", ZelAllocatorGetDefault());
        ZelLoginTokensSet(tokens, &refresh, &access);
        ZelStringDestruct(&access);
        ZelStringDestruct(&refresh);
        self->byId[id] = r;
        return 0;
    }
    static void Unregistered(ZelScipRegistrationListener* l, ZelScipRegistrationInterface*, const ZelString* id)
    {
        std::function<void()> hook;
        {
            /* The hook is copied out and run without the lock, so it may itself call SetStatus,
               Count or Find, which lock the same non-recursive mutex. */
            std::lock_guard<std::mutex> hold(Of(l)->m);
            hook = Of(l)->onUnregistered;
        }
        if (hook)
            hook();
        /* Counted after the hook returns: while it runs, Find still gives the user. */
        std::lock_guard<std::mutex> hold(Of(l)->m);
        ++Of(l)->unregistered;
        Of(l)->byId.erase(ZelStringCStr(id));
    }
    static ZelBool Route(ZelScipRegistrationListener* l, ZelScipRegistrationInterface*, const ZelString*,
                         const ZelString* to, ZelScipRegistrationInterface** target)
    {
        std::lock_guard<std::mutex> hold(Of(l)->m);
        auto it = Of(l)->byId.find(ZelStringCStr(to));
        if (it == Of(l)->byId.end())
            return ZEL_FALSE;
        *target = it->second;
        return ZEL_TRUE;
    }
    static void PeerAlive(ZelScipRegistrationListener* l, ZelScipRegistrationInterface*, const ZelString*)
    {
        std::lock_guard<std::mutex> hold(Of(l)->m);
        ++Of(l)->peerAlive;
    }
    static const ZelScipRegistrationListenerTable* Table()
    {
        static const ZelScipRegistrationListenerTable table = {Authorize, Unregistered, Route, PeerAlive};
        return &table;
    }
    Registrar() { base.table = Table(); }
    ~Registrar()
    {
        for (ZelLoginCredentials& c : seen)
            ZelLoginCredentialsDestruct(&c);
    }
    void SetStatus(int32_t value)
    {
        std::lock_guard<std::mutex> hold(m);
        status = value;
    }
    /* Takes a reference so that the value is read under the lock; a by-value argument would be
       read before it. */
    int Count(const int& counter)
    {
        std::lock_guard<std::mutex> hold(m);
        return counter;
    }
    ZelScipRegistrationInterface* Find(const std::string& id)
    {
        std::lock_guard<std::mutex> hold(m);
        auto it = byId.find(id);
        return it != byId.end() ? it->second : nullptr;
    }
};

#endif
