#ifndef MODEL_ZELRECORDMEMBERS_H
#define MODEL_ZELRECORDMEMBERS_H

#include "Zel/Os/ZelBitVector.h"
#include "Zel/Os/ZelVector.h"

#include <stddef.h>
#include <type_traits>
#include <utility>

/* How a member is copied, assigned and destroyed: as a container element, and vectors and bit
   vectors as themselves, since no container holds them. */
template <typename M>
struct ZelRecordMemberTraits : ZelElementTraits<M>
{
};

template <typename T>
struct ZelRecordMemberTraits<ZelVector<T>>
{
    static ZelVector<T>* ConstructCopy(ZelVector<T>* v, const ZelVector<T>* source)
    {
        return ZelVectorConstructCopy(v, source);
    }
    static ZelVector<T>* Assign(ZelVector<T>* v, const ZelVector<T>* source)
    {
        return ZelVectorAssign(v, source);
    }
    static void Destruct(ZelVector<T>* v) { ZelVectorDestruct(v); }
};

template <>
struct ZelRecordMemberTraits<ZelBitVector>
{
    static ZelBitVector* ConstructCopy(ZelBitVector* v, const ZelBitVector* source)
    {
        return ZelBitVectorConstructCopy(v, source);
    }
    static ZelBitVector* Assign(ZelBitVector* v, const ZelBitVector* source)
    {
        return ZelBitVectorAssign(v, source);
    }
    static void Destruct(ZelBitVector* v) { ZelBitVectorDestruct(v); }
};

/* Copy, assignment and destruction of a record that is nothing but its members, each handled on
   its own, listed in the order they are copied. A failed copy destroys the members already built;
   a failed assignment stops at that member, leaving the earlier ones assigned; destruction runs in
   reverse. Plain members listed after the owning ones are thus set only once those succeeded. */
template <typename R, auto... Members>
struct ZelRecordMembers
{
  private:
    typedef bool (*Step_)(R*, const R*);
    typedef void (*Undo_)(R*);

    template <auto Member>
    using Traits_ = ZelRecordMemberTraits<std::remove_reference_t<decltype(std::declval<R&>().*Member)>>;

    template <auto Member>
    static bool Copy_(R* record, const R* source)
    {
        return Traits_<Member>::ConstructCopy(&(record->*Member), &(source->*Member)) != NULL;
    }
    template <auto Member>
    static bool Assign_(R* record, const R* source)
    {
        return Traits_<Member>::Assign(&(record->*Member), &(source->*Member)) != NULL;
    }
    template <auto Member>
    static void Destruct_(R* record)
    {
        Traits_<Member>::Destruct(&(record->*Member));
    }

    static constexpr size_t kCount_ = sizeof...(Members);
    static constexpr Step_ kCopy_[] = {Copy_<Members>...};
    static constexpr Step_ kAssign_[] = {Assign_<Members>...};
    static constexpr Undo_ kDestruct_[] = {Destruct_<Members>...};

  public:
    static R* ConstructCopy(R* record, const R* source)
    {
        for (size_t i = 0; i < kCount_; ++i)
        {
            if (!kCopy_[i](record, source))
            {
                while (i-- > 0)
                    kDestruct_[i](record);
                return NULL;
            }
        }
        return record;
    }

    static R* Assign(R* record, const R* source)
    {
        if (record == source)
            return record;
        for (Step_ assign : kAssign_)
            if (!assign(record, source))
                return NULL;
        return record;
    }

    static void Destruct(R* record)
    {
        for (size_t i = kCount_; i-- > 0;)
            kDestruct_[i](record);
    }
};

#endif
