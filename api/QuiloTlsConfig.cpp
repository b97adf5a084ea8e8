#include "api/QuiloTlsConfig.h"

#include "api/QuiloClientLog.h"

/* The text fields in declaration order, so that construct, copy and destruct cannot miss one. */
static ZelString QuiloTlsConfig::* const kTexts_[] = {&QuiloTlsConfig::certificate, &QuiloTlsConfig::privateKey,
                                                      &QuiloTlsConfig::privateKeyPassword, &QuiloTlsConfig::caFilePath,
                                                      &QuiloTlsConfig::caDir, &QuiloTlsConfig::ca};

static QuiloTlsConfig* ConstructTexts_(QuiloTlsConfig* config, const char* const* texts)
{
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(kTexts_); ++i)
    {
        if (!ZelStringConstructCStr(&(config->*kTexts_[i]), texts[i] ? texts[i] : "", config->allocator))
        {
            while (i-- > 0)
                ZelStringDestruct(&(config->*kTexts_[i]));
            return NULL;
        }
    }
    return config;
}

static QuiloTlsConfig* ConstructWithTexts_(QuiloTlsConfig* config, const char* const* texts, ZelAllocator* allocator)
{
    if (config == NULL)
        return NULL;
    config->allocator = allocator;
    config->firstOption = 1;
    config->secondOption = 1;
    config->numericOption = 0;
    return ConstructTexts_(config, texts);
}

QuiloTlsConfig* QuiloTlsConfigConstructDefault(QuiloTlsConfig* config, ZelAllocator* allocator)
{
    /* No compiled-in roots: an empty ca and caFilePath mean the system's trust store. */
    const char* texts[ZEL_ARRAY_SIZE(kTexts_)] = {};
    return ConstructWithTexts_(config, texts, allocator);
}

QuiloTlsConfig* QuiloTlsConfigConstruct(QuiloTlsConfig* config, const char* certificate, const char* privateKey,
                                        const char* privateKeyPassword, const char* ca, const char* caFilePath,
                                        const char* caDir, const char* caText, ZelAllocator* allocator)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloTlsConfigConstruct");
    /* ca and caText are two spellings of the same PEM text; ca wins when both are given. */
    const char* authorities = (ca && *ca) ? ca : caText;
    const char* texts[] = {certificate, privateKey, privateKeyPassword, caFilePath, caDir, authorities};
    return ConstructWithTexts_(config, texts, allocator);
}

QuiloTlsConfig* QuiloTlsConfigConstructCopy(QuiloTlsConfig* config, const QuiloTlsConfig* other)
{
    if (config == NULL)
        return NULL;
    if (other == NULL)
    {
        /* Left empty, holding no memory, so that the caller's destruct of it is harmless. */
        const char* none[ZEL_ARRAY_SIZE(kTexts_)] = {};
        ConstructWithTexts_(config, none, NULL);
        return NULL;
    }
    config->allocator = other->allocator;
    config->firstOption = other->firstOption;
    config->secondOption = other->secondOption;
    config->numericOption = other->numericOption;
    const char* texts[ZEL_ARRAY_SIZE(kTexts_)];
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(kTexts_); ++i)
        texts[i] = ZelStringCStr(&(other->*kTexts_[i]));
    return ConstructTexts_(config, texts);
}

void QuiloTlsConfigDestruct(QuiloTlsConfig* config)
{
    if (config == NULL)
        return;
    for (size_t i = ZEL_ARRAY_SIZE(kTexts_); i-- > 0;)
        ZelStringDestruct(&(config->*kTexts_[i]));
}

ZelBool QuiloTlsConfigSetCa(QuiloTlsConfig* config, const char* ca)
{
    if (config == NULL)
        return ZEL_FALSE;
    return ZelStringAssignCStr(&config->ca, ca ? ca : "") != NULL;
}

ZelBool QuiloTlsConfigSetCaFilePath(QuiloTlsConfig* config, const char* caFilePath)
{
    if (config == NULL)
        return ZEL_FALSE;
    return ZelStringAssignCStr(&config->caFilePath, caFilePath ? caFilePath : "") != NULL;
}

ZelBool QuiloTlsConfigSetCaDir(QuiloTlsConfig* config, const char* caDir)
{
    if (config == NULL)
        return ZEL_FALSE;
    return ZelStringAssignCStr(&config->caDir, caDir ? caDir : "") != NULL;
}

const ZelString* QuiloTlsConfigGetCertificate(const QuiloTlsConfig* config)
{
    return config ? &config->certificate : NULL;
}
const ZelString* QuiloTlsConfigGetPrivateKey(const QuiloTlsConfig* config)
{
    return config ? &config->privateKey : NULL;
}
const ZelString* QuiloTlsConfigGetPrivateKeyPassword(const QuiloTlsConfig* config)
{
    return config ? &config->privateKeyPassword : NULL;
}
const ZelString* QuiloTlsConfigGetCaFilePath(const QuiloTlsConfig* config)
{
    return config ? &config->caFilePath : NULL;
}
const ZelString* QuiloTlsConfigGetCaDir(const QuiloTlsConfig* config)
{
    return config ? &config->caDir : NULL;
}
const ZelString* QuiloTlsConfigGetCa(const QuiloTlsConfig* config)
{
    return config ? &config->ca : NULL;
}

const char* QuiloTlsConfigGetCertificateCStr(const QuiloTlsConfig* config)
{
    return config ? ZelStringCStr(&config->certificate) : NULL;
}
const char* QuiloTlsConfigGetPrivateKeyCStr(const QuiloTlsConfig* config)
{
    return config ? ZelStringCStr(&config->privateKey) : NULL;
}
const char* QuiloTlsConfigGetPrivateKeyPasswordCStr(const QuiloTlsConfig* config)
{
    return config ? ZelStringCStr(&config->privateKeyPassword) : NULL;
}
const char* QuiloTlsConfigGetCaFilePathCStr(const QuiloTlsConfig* config)
{
    return config ? ZelStringCStr(&config->caFilePath) : NULL;
}
const char* QuiloTlsConfigGetCaDirCStr(const QuiloTlsConfig* config)
{
    return config ? ZelStringCStr(&config->caDir) : NULL;
}

void QuiloTlsConfigSetFirstOption(QuiloTlsConfig* config, uint8_t value)
{
    if (config != NULL)
        config->firstOption = value;
}
uint8_t QuiloTlsConfigGetFirstOption(const QuiloTlsConfig* config)
{
    return config ? config->firstOption : 0;
}
void QuiloTlsConfigSetSecondOption(QuiloTlsConfig* config, uint8_t value)
{
    if (config != NULL)
        config->secondOption = value;
}
uint8_t QuiloTlsConfigGetSecondOption(const QuiloTlsConfig* config)
{
    return config ? config->secondOption : 0;
}
void QuiloTlsConfigSetNumericOption(QuiloTlsConfig* config, int32_t value)
{
    if (config != NULL)
        config->numericOption = value;
}
int32_t QuiloTlsConfigGetNumericOption(const QuiloTlsConfig* config)
{
    return config ? config->numericOption : 0;
}
