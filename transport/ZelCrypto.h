#ifndef TRANSPORT_ZELCRYPTO_H
#define TRANSPORT_ZELCRYPTO_H

#include "Zel/Os/ZelTypes.h"

/* Reference-counted start of SHA-1, HMAC-SHA1, AES and the random bit generator: kernel choice,
 * known-answer tests and the entropy source. Start and stop calls are not made concurrently. */
ZelBool ZelCryptoInitialize(void);
void ZelCryptoUninitialize(void);
ZelBool ZelCryptoIsInitialized(void);
/* Re-runs every known-answer test; a failure stops the module outright. */
ZelBool ZelCryptoRunSelfTests(void);
const char* ZelCryptoGetVersion(void);

#endif
