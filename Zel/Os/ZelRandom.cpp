/*
 * Supplies random bytes and draws numbers from them. The system generator reads ZelRandomGetBytes,
 * which serves small requests from a shared pool filled by the bit generator; the default
 * generator runs a ZelRand48Source that is seeded once from those bytes. Each path has its own
 * lock. The number functions work with either generator, reaching it through its ops table.
 * ZelRandomInitialize must come first, and starts are counted, so only the last matching stop
 * tears the module down.
 */
#include "Zel/Os/ZelRandom.h"

#include "transport/ZelCrypto.h"
#include "transport/ZelCtrDrbg.h"

#include <math.h>
#include <string.h>

#include <atomic>

namespace {

constexpr size_t kPoolSize_ = 500;

ZelBool SystemGenerate_(ZelRandomGenerator*, void* buffer, size_t count)
{
    return ZelRandomGetBytes(buffer, count);
}

ZelBool DefaultGenerate_(ZelRandomGenerator* generator, void* buffer, size_t count)
{
    // Callers pass the address of the base member, so base must stay first for this cast to
    // recover the whole object.
    ZelRandomDefaultGenerator* self = reinterpret_cast<ZelRandomDefaultGenerator*>(generator);
    ZelMutexLock(&self->lock);
    // The engine has no lock of its own, and two unserialised fills could hand out the same
    // output.
    ZelRand48SourceFill(&self->engine, buffer, count);
    ZelMutexUnlock(&self->lock);
    return ZEL_TRUE;
}

const ZelRandomGeneratorOps kSystemOps_ = {SystemGenerate_};
const ZelRandomGeneratorOps kDefaultOps_ = {DefaultGenerate_};

struct Module_
{
    std::atomic<uint32_t> startCount{0};
    ZelMutex lock;
    ZelRandomBitGenerator bitGenerator;
    uint8_t pool[kPoolSize_];
    // Index of the first unused pool byte; kPoolSize_ means the pool is empty.
    size_t poolPosition = kPoolSize_;
    ZelRandomGenerator current;
    ZelRandomDefaultGenerator defaultGenerator;
};

/* Constant-initialised: a start from another file's static initialiser finds it ready. */
constinit Module_ module_{};

ZelRandomDefaultGenerator* ZelRandomDefaultGeneratorConstruct_(ZelRandomDefaultGenerator* generator)
{
    generator->base.ops = &kDefaultOps_;
    if (ZelMutexConstruct(&generator->lock) == NULL)
        return NULL;
    uint8_t seed[8] = {0};
    (void)ZelRandomGetBytes(seed, sizeof(seed));
    // Six of the eight bytes make up the 48-bit seed, four for the low part and two for the high
    // part.
    uint32_t low = static_cast<uint32_t>(seed[0]) | (static_cast<uint32_t>(seed[1]) << 8) |
                   (static_cast<uint32_t>(seed[2]) << 16) | (static_cast<uint32_t>(seed[3]) << 24);
    uint16_t high = static_cast<uint16_t>(seed[4] | (seed[5] << 8));
    ZelRand48SourceConstruct(&generator->engine, low, high);
    return generator;
}

void ZelRandomDefaultGeneratorDestruct_(ZelRandomDefaultGenerator* generator)
{
    ZelRand48SourceDestruct(&generator->engine);
    ZelMutexDestruct(&generator->lock);
}

uint32_t Draw32_(ZelRandomGenerator* generator)
{
    uint8_t bytes[4] = {0};
    (void)generator->ops->generate(generator, bytes, sizeof(bytes));
    // Lowest byte first, matching ZelRand48SourceFill, so the default generator yields each
    // ZelRand48Next output unchanged.
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

} // namespace

ZelBool ZelRandomInitialize(void)
{
    if (module_.startCount.load() > 0)
    {
        module_.startCount.fetch_add(1);
        return ZEL_TRUE;
    }
    if (!ZelCryptoInitialize())
        return ZEL_FALSE;
    if (ZelMutexConstruct(&module_.lock) == NULL)
    {
        ZelCryptoUninitialize();
        return ZEL_FALSE;
    }
    if (ZelRandomBitGeneratorConstruct(&module_.bitGenerator, NULL, 0) == NULL)
    {
        ZelMutexDestruct(&module_.lock);
        ZelCryptoUninitialize();
        return ZEL_FALSE;
    }
    // Marks the pool empty, so that the first small request after this start fills it.
    module_.poolPosition = kPoolSize_;
    /* Counted before the default generator so that its seed draw finds the module running. */
    module_.startCount.store(1);
    if (ZelRandomDefaultGeneratorConstruct_(&module_.defaultGenerator) == NULL)
    {
        module_.startCount.store(0);
        ZelRandomBitGeneratorDestruct(&module_.bitGenerator);
        ZelMutexDestruct(&module_.lock);
        ZelCryptoUninitialize();
        return ZEL_FALSE;
    }
    ZelRandomGetSystemGenerator(&module_.current);
    return ZEL_TRUE;
}

void ZelRandomUninitialize(void)
{
    uint32_t count = module_.startCount.load();
    if (count == 0)
        return;
    // Lowered before the teardown, so that a later ZelRandomGetBytes returns false without
    // touching the destroyed lock. Draws already under way must have ended.
    module_.startCount.store(count - 1);
    if (count > 1)
        return;
    ZelRandomDefaultGeneratorDestruct_(&module_.defaultGenerator);
    ZelRandomBitGeneratorDestruct(&module_.bitGenerator);
    explicit_bzero(module_.pool, sizeof(module_.pool));
    module_.poolPosition = kPoolSize_;
    ZelMutexDestruct(&module_.lock);
    ZelCryptoUninitialize();
}

ZelBool ZelRandomGetBytes(void* buffer, size_t count)
{
    if (count == 0)
        return ZEL_TRUE;
    // The lock exists only while the module is started, so this test has to come before locking.
    if (module_.startCount.load() == 0)
        return ZEL_FALSE;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    ZelMutexLock(&module_.lock);
    // Large requests bypass the pool: 1200 bytes take two direct draws of 500 and the last 200
    // from the pool. A failure part way leaves the buffer partly filled.
    while (count > kPoolSize_)
    {
        if (!ZelRandomBitGeneratorGenerate(&module_.bitGenerator, out, kPoolSize_))
        {
            ZelMutexUnlock(&module_.lock);
            return ZEL_FALSE;
        }
        out += kPoolSize_;
        count -= kPoolSize_;
    }
    if (count > 0)
    {
        // The position is at most kPoolSize_, so the subtraction cannot wrap. At position 450 a
        // request for 100 finds only 50 bytes; they are overwritten by a refill and the position
        // ends at 100.
        if (kPoolSize_ - module_.poolPosition < count)
        {
            if (!ZelRandomBitGeneratorGenerate(&module_.bitGenerator, module_.pool, kPoolSize_))
            {
                /* A failed draw wipes what it wrote: the rest of the pool may now be zeros, not random bytes. */
                module_.poolPosition = kPoolSize_;
                ZelMutexUnlock(&module_.lock);
                return ZEL_FALSE;
            }
            module_.poolPosition = 0;
        }
        memcpy(out, module_.pool + module_.poolPosition, count);
        /* Handed-out bytes leave no copy behind. */
        explicit_bzero(module_.pool + module_.poolPosition, count);
        module_.poolPosition += count;
    }
    ZelMutexUnlock(&module_.lock);
    return ZEL_TRUE;
}

ZelRandomGenerator* ZelRandomGetSystemGenerator(ZelRandomGenerator* generator)
{
    generator->ops = &kSystemOps_;
    return generator;
}

// Points at module state that ZelRandomInitialize sets to the system generator, so the result is
// usable only after a start.
ZelRandomGenerator* ZelRandomGetCurrentGenerator(void)
{
    return &module_.current;
}

ZelRandomGenerator* ZelRandomGetDefaultGenerator(void)
{
    return &module_.defaultGenerator.base;
}

uint32_t ZelRandomGeneratorGetUintBelow(ZelRandomGenerator* generator, uint32_t n)
{
    // Covers 0, which would divide by zero below, and 1, whose only result is 0; neither uses a
    // draw.
    if (n < 2)
        return 0;
    // Splits the 32-bit range into n equal buckets and redraws above the last, so no result is
    // favoured. For n = 10 the bucket size is 429496729, draws from 4294967290 up are rejected,
    // and 1000000000 gives 2. At least half of the possible draws are accepted for any n.
    const uint32_t limit = 4294967295u / n;
    uint32_t r;
    do
        r = Draw32_(generator);
    while (r >= n * limit);
    return r / limit;
}

double ZelRandomGeneratorGetDouble(ZelRandomGenerator* generator)
{
    // The half step keeps the result strictly between 0 and 1: a draw of 0 gives 2^-33 and the
    // largest gives 1 - 2^-33.
    return Draw32_(generator) * 0x1p-32 + 0x1p-33;
}

double ZelRandomGeneratorGetExponential(ZelRandomGenerator* generator, double mean)
{
    // Inverts the exponential distribution. The argument of log runs from 2^-32 to 1, so it is
    // never zero and the result is at most about 22.18 times the mean; a draw of 2^31 gives about
    // 0.693 times the mean.
    return -log(1.0 - Draw32_(generator) * 0x1p-32) * mean;
}
