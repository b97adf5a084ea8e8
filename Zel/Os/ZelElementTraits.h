#ifndef ZEL_OS_ZELELEMENTTRAITS_H
#define ZEL_OS_ZELELEMENTTRAITS_H

#include "Zel/Os/ZelTypes.h"

#include <type_traits>

/* How a container copies, assigns and destroys one element. Copy and assign return the
   destination, or NULL when they fail; a failed copy leaves a raw slot. The primary template
   is the plain kind: copied by value, never fails, nothing to destroy. */
template <typename T>
struct ZelElementTraits
{
    static_assert(std::is_trivially_copyable_v<T>, "element kind needs a ZelElementTraits specialisation");

    static T* ConstructCopy(T* slot, const T* value)
    {
        *slot = *value;
        return slot;
    }
    static T* Assign(T* element, const T* value)
    {
        *element = *value;
        return element;
    }
    static void Destruct(T*) {}
    static ZelBool Equal(const T* a, const T* b) { return *a == *b; }
    static ZelBool Less(const T* a, const T* b) { return *a < *b; }
    static constexpr bool bitwiseMovable = true;
};

/* A kind whose traits set bitwiseMovable may change address as its bytes: nothing points into the
   record and nothing knows it by address. Containers then move such elements with memmove and leave
   the old slot raw, instead of a copy and a destroy (for handles, two atomic count changes, and a
   copy that may fail). Without the flag, elements are copied. */
template <typename T>
concept ZelElementBitwiseMovable = requires { requires ZelElementTraits<T>::bitwiseMovable; };

/* Two results at once: (position, inserted) or a range of positions. */
template <typename A, typename B>
struct ZelPair
{
    A first;
    B second;
};

/* Owning records and shared handles: their own ConstructCopy, Assign and Destruct. A record
   type specialises ZelElementTraits by deriving from this beside its own declarations. */
template <typename T, T* (*CopyFunc)(T*, const T*), T* (*AssignFunc)(T*, const T*), void (*DestructFunc)(T*)>
struct ZelRecordElementTraits
{
    static T* ConstructCopy(T* slot, const T* value) { return CopyFunc(slot, value); }
    static T* Assign(T* element, const T* value) { return AssignFunc(element, value); }
    static void Destruct(T* element) { DestructFunc(element); }
};

/* The element of maps: a key followed by its value. */
template <typename K, typename V>
struct ZelKeyValue
{
    K key;
    V value;
};

template <typename K, typename V>
struct ZelElementTraits<ZelKeyValue<K, V>>
{
    typedef ZelKeyValue<K, V> Entry;
    static Entry* ConstructCopy(Entry* slot, const Entry* e)
    {
        if (ZelElementTraits<K>::ConstructCopy(&slot->key, &e->key) == NULL)
            return NULL;
        if (ZelElementTraits<V>::ConstructCopy(&slot->value, &e->value) == NULL)
        {
            ZelElementTraits<K>::Destruct(&slot->key);
            return NULL;
        }
        return slot;
    }
    static Entry* Assign(Entry* element, const Entry* e)
    {
        if (ZelElementTraits<K>::Assign(&element->key, &e->key) == NULL ||
            ZelElementTraits<V>::Assign(&element->value, &e->value) == NULL)
            return NULL;
        return element;
    }
    static void Destruct(Entry* element)
    {
        ZelElementTraits<V>::Destruct(&element->value);
        ZelElementTraits<K>::Destruct(&element->key);
    }
    static constexpr bool bitwiseMovable = ZelElementBitwiseMovable<K> && ZelElementBitwiseMovable<V>;
};

/* Shared and weak handles (declared in ZelTypes.h, so container users need not pull in <atomic>). */
template <>
struct ZelElementTraits<ZelSharedPtr>
    : ZelRecordElementTraits<ZelSharedPtr, ZelSharedPtrConstructCopy, ZelSharedPtrAssign, ZelSharedPtrDestruct>
{
    static constexpr bool bitwiseMovable = true; /* the counts live in their own block */
};

template <>
struct ZelElementTraits<ZelWeakPtr>
    : ZelRecordElementTraits<ZelWeakPtr, ZelWeakPtrConstructCopy, ZelWeakPtrAssign, ZelWeakPtrDestruct>
{
    static constexpr bool bitwiseMovable = true;
};

#endif
