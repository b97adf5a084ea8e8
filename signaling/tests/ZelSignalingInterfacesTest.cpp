/*
 * Checks that ZelSignalingSessionInterfaceConstruct stores its 22 function arguments in the record
 * in the order in which they are passed. Slot_ supplies a different function for each position,
 * and the test compares addresses without calling any of them. The record is filled with a junk
 * pattern, constructed, copied out as raw pointers and matched against a list written in the same
 * order. Three members are then checked by name, which ties names to positions. A change to the
 * operations has to be made in the argument list, the expected list and the count together.
 */
#include "signaling/ZelSignalingInterfaces.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
namespace QUILO_UNITY_ID
{

/* One distinct function per slot: the slot number in the body keeps the linker from folding them. */
volatile int gLastSlot_ = -1;
// The number and the signature are both template arguments, so slots 13, 14 and 15, which share a
// signature, are still three functions with three addresses. R() gives null or zero for the result
// types used here.
template <int N, typename R, typename... A>
R Slot_(A...)
{
    gLastSlot_ = N;
    return R();
}

// Shorthand for the session type, which is the first parameter of all the slot signatures below.
typedef ZelSignalingSession S_;

TEST(ZelSignalingSessionInterface, ConstructFillsEverySlotInArgumentOrder)
{
    ZelSignalingSessionInterface t;
    // A member that the constructor failed to set would keep this pattern and so differ from the
    // expected address.
    memset(&t, 0xA5, sizeof t);
    ASSERT_EQ(&t,
              ZelSignalingSessionInterfaceConstruct(
                  &t, Slot_<0, ZelBool, S_*, ZelString*, ZelBool>,
                  Slot_<1, ZelBool, S_*, const ZelSessionDescription*>, Slot_<2, ZelBool, S_*, const char*>,
                  Slot_<3, ZelBool, S_*, const ZelVector<ZelSessionProperty>*>,
                  Slot_<4, const ZelContact*, S_*>, Slot_<5, ZelBool, S_*, ZelString*>,
                  Slot_<6, ZelBool, S_*, ZelUri*>, Slot_<7, ZelBool, S_*, ZelSessionDescription*>,
                  Slot_<8, ZelBool, S_*, ZelString*>, Slot_<9, ZelBool, S_*, ZelVector<ZelSessionProperty>*>,
                  Slot_<10, ZelBool, S_*, const char*, ZelString*>,
                  Slot_<11, ZelBool, S_*, ZelSignalingSessionListener*>,
                  Slot_<12, ZelBool, S_*, ZelSignalingSessionListener*>, Slot_<13, ZelBool, S_*>,
                  Slot_<14, ZelBool, S_*>, Slot_<15, ZelBool, S_*>, Slot_<16, ZelBool, S_*, ZelBool>,
                  Slot_<17, ZelBool, S_*, const ZelString*, const ZelViewParameters*>,
                  Slot_<18, ZelBool, S_*, const ZelString*>, Slot_<19, ZelBool, S_*, void*, void*>,
                  Slot_<20, ZelBool, S_*, void*, void*, void*, ZelSignalingSessionCommandCallback, void*>,
                  Slot_<21, ZelSignalingUser*, S_*>));

    /* Slot i holds argument i: the record is the 22 operations and nothing else. */
    typedef void (*AnyFunction_)();
    // With 8-byte pointers this is 176 bytes. An added or removed operation stops the build here,
    // before the copy below could read past the record or miss a slot.
    static_assert(sizeof t == 22 * sizeof(AnyFunction_), "22 slots");
    // Casting to one common pointer type lets functions of different signatures share an array.
    // Each entry must repeat the exact signature used in the constructor call, because another
    // signature would be another instantiation with another address.
    const AnyFunction_ expected[] = {
        reinterpret_cast<AnyFunction_>(Slot_<0, ZelBool, S_*, ZelString*, ZelBool>),
        reinterpret_cast<AnyFunction_>(Slot_<1, ZelBool, S_*, const ZelSessionDescription*>),
        reinterpret_cast<AnyFunction_>(Slot_<2, ZelBool, S_*, const char*>),
        reinterpret_cast<AnyFunction_>(Slot_<3, ZelBool, S_*, const ZelVector<ZelSessionProperty>*>),
        reinterpret_cast<AnyFunction_>(Slot_<4, const ZelContact*, S_*>),
        reinterpret_cast<AnyFunction_>(Slot_<5, ZelBool, S_*, ZelString*>),
        reinterpret_cast<AnyFunction_>(Slot_<6, ZelBool, S_*, ZelUri*>),
        reinterpret_cast<AnyFunction_>(Slot_<7, ZelBool, S_*, ZelSessionDescription*>),
        reinterpret_cast<AnyFunction_>(Slot_<8, ZelBool, S_*, ZelString*>),
        reinterpret_cast<AnyFunction_>(Slot_<9, ZelBool, S_*, ZelVector<ZelSessionProperty>*>),
        reinterpret_cast<AnyFunction_>(Slot_<10, ZelBool, S_*, const char*, ZelString*>),
        reinterpret_cast<AnyFunction_>(Slot_<11, ZelBool, S_*, ZelSignalingSessionListener*>),
        reinterpret_cast<AnyFunction_>(Slot_<12, ZelBool, S_*, ZelSignalingSessionListener*>),
        reinterpret_cast<AnyFunction_>(Slot_<13, ZelBool, S_*>),
        reinterpret_cast<AnyFunction_>(Slot_<14, ZelBool, S_*>),
        reinterpret_cast<AnyFunction_>(Slot_<15, ZelBool, S_*>),
        reinterpret_cast<AnyFunction_>(Slot_<16, ZelBool, S_*, ZelBool>),
        reinterpret_cast<AnyFunction_>(Slot_<17, ZelBool, S_*, const ZelString*, const ZelViewParameters*>),
        reinterpret_cast<AnyFunction_>(Slot_<18, ZelBool, S_*, const ZelString*>),
        reinterpret_cast<AnyFunction_>(Slot_<19, ZelBool, S_*, void*, void*>),
        reinterpret_cast<AnyFunction_>(
            Slot_<20, ZelBool, S_*, void*, void*, void*, ZelSignalingSessionCommandCallback, void*>),
        reinterpret_cast<AnyFunction_>(Slot_<21, ZelSignalingUser*, S_*>)};
    AnyFunction_ slots[22];
    // Copying the bytes reads the members by position without going through their names, so the
    // comparison depends on layout alone.
    memcpy(slots, &t, sizeof slots);
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ(expected[i], slots[i]) << "slot " << i;
    /* The slots the call layer names most, by name. */
    EXPECT_EQ((Slot_<11, ZelBool, S_*, ZelSignalingSessionListener*>), t.Initiate);
    // Slots 13 to 15 have the same type, so the compiler would accept them in exchanged places.
    // The name check notices if Terminate is no longer number 14.
    EXPECT_EQ((Slot_<14, ZelBool, S_*>), t.Terminate);
    EXPECT_EQ((Slot_<21, ZelSignalingUser*, S_*>), t.GetUser);
}

} // namespace QUILO_UNITY_ID
} // namespace
