#pragma once

#include "Zel/Os/ZelSharedPtr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

/* The public calls handed a handle that holds nothing must report their failure instead of crashing;
   one runner checks every kind of such handle so the misuse tables only list their calls. */

namespace quilo_test
{

/* One call on a handle; true when it reported failure (void calls: when they returned at all). */
template <typename H = ZelSharedPtr>
struct MisuseCall
{
    const char* name;
    std::function<bool(H*)> failed;
};

/* A kind of public object: how to build a live one, how to release it, and its calls. Without a
   construct only the NULL and empty handles are tried. */
template <typename H = ZelSharedPtr>
struct MisuseSubject
{
    const char* name;
    std::function<bool(H*)> construct;
    std::function<void(H*)> destruct;
    std::vector<MisuseCall<H>> calls;
};

/* A further kind of handle: fills a fresh one, false when it could not. */
template <typename H = ZelSharedPtr>
struct MisuseKind
{
    const char* name;
    std::function<bool(H*)> prepare;
};

template <typename H>
auto MisuseHoldsNothing_(const H& h, int) -> decltype(h.object == nullptr)
{
    return h.object == nullptr;
}

template <typename H>
bool MisuseHoldsNothing_(const H&, long)
{
    return true;
}

/* Every call through a NULL handle, an empty one and, where the subject can be built, one destructed
   through itself, then through each extra kind. The subject is built and destructed once: each call
   gets a copy of what the destruct left, as building one per call starts hundreds of engines. */
template <typename H>
void ExpectEveryCallWithoutAnObjectFails(const MisuseSubject<H>& subject,
                                         const std::vector<MisuseKind<H>>& extraKinds = {})
{
    std::vector<MisuseKind<H>> kinds = {{"NULL handle", nullptr}, {"empty handle", [](H*) { return true; }}};
    H destructed{};
    if (subject.construct)
    {
        ASSERT_TRUE(subject.construct(&destructed)) << subject.name;
        subject.destruct(&destructed);
        EXPECT_TRUE(MisuseHoldsNothing_(destructed, 0))
            << subject.name << ": the destruct left the handle holding";
        kinds.push_back({"destructed handle", [&destructed](H* h)
                         {
                             *h = destructed;
                             return true;
                         }});
    }
    kinds.insert(kinds.end(), extraKinds.begin(), extraKinds.end());
    for (const MisuseKind<H>& kind : kinds)
    {
        for (const MisuseCall<H>& call : subject.calls)
        {
            SCOPED_TRACE(std::string(subject.name) + ", " + kind.name + ": " + call.name);
            H handle{};
            H* h = NULL;
            if (kind.prepare)
            {
                h = &handle;
                ASSERT_TRUE(kind.prepare(h));
            }
            EXPECT_TRUE(call.failed(h));
        }
    }
}

} // namespace quilo_test
