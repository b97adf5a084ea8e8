#ifndef XMPP_JINGLE_ZELJINGLETRANSLATION_H
#define XMPP_JINGLE_ZELJINGLETRANSLATION_H

#include "model/session/ZelSessionDescription.h"

typedef struct ZelTransportManager ZelTransportManager;

/* Between the contents of Jingle messages and the signaling-neutral session description. Stateless:
   every call builds new records from its inputs, which the caller then owns. Contents are vectors
   of ZelJingleContent handles. */

/* One connection per content that converts (others are left out), the sources of every
   description; candidates resolve their plug-in through the manager. A NULL vector gives an empty
   description. NULL, nothing left, when the description itself cannot be built. */
ZelSessionDescription* ZelSessionDescriptionConstructFromJingle(ZelSessionDescription* description,
                                                                const ZelVector<ZelSharedPtr>* contents,
                                                                ZelTransportManager* manager,
                                                                ZelAllocator* allocator);

/* The video connection's content, then the audio connection's, each with its sources; without
   connections, a content per kind of source. NULL when the description has neither connections nor
   sources, or when the vector cannot be built. */
ZelVector<ZelSharedPtr>* ZelVector_ZelJingleContentConstructFromGeneric(
    ZelVector<ZelSharedPtr>* contents, const ZelSessionDescription* description, ZelAllocator* allocator);

/* An SDES crypto element (RFC 4568) to a master key, giving the components (either may be NULL) the
   suite's cipher and authentication parts as the session parameters allow. NULL, the key not
   constructed, for an unsupported suite or key parameters that are malformed or too short. */
ZelMasterKey* ZelMasterKeyConstructFromJingle(ZelMasterKey* key, const ZelSharedPtr* crypto,
                                              ZelConnectionComponent* rtp, ZelConnectionComponent* rtcp,
                                              ZelAllocator* allocator);

/* The crypto element of a master key under the suite the RTP component's parts name; NULL when no
   suite matches them. */
ZelSharedPtr* ZelJingleRtpCryptoElementTypeConstructFromGeneric(ZelSharedPtr* crypto, const ZelMasterKey* key,
                                                                const ZelConnectionComponent* rtp,
                                                                const ZelConnectionComponent* rtcp,
                                                                ZelAllocator* allocator);

#endif
