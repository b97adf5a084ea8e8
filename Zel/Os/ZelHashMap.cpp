#include "Zel/Os/ZelHashMap.h"

/* One prime close to each power of two from 2^1 to 2^32. */
static constexpr uint32_t kBucketCounts_[32] = {
    2u,        3u,        7u,         17u,        31u,        61u,        127u,        257u,
    509u,      1021u,     2053u,      4093u,      8191u,      16381u,     32771u,      65537u,
    131071u,   262147u,   524287u,    1048573u,   2097143u,   4194301u,   8388617u,    16777213u,
    33554467u, 67108859u, 134217757u, 268435459u, 536870909u, 1073741827u, 2147483647u, 4294967291u,
};

uint32_t ZelHashMapGetBucketCount(uint32_t n)
{
    for (uint32_t count : kBucketCounts_)
        if (count >= n)
            return count;
    return kBucketCounts_[31];
}

uint32_t ZelHashMapHashUint(const uint32_t* key)
{
    return *key;
}
