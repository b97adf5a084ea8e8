#ifndef SIGNALING_ZELCMCPCONFERENCECONTROLMODES_H
#define SIGNALING_ZELCMCPCONFERENCECONTROLMODES_H

#include "Zel/Os/ZelSharedPtr.h"
#include "schemas/Protocol/ZelCmcpConferenceProfile.h"

/* Between the CMCP sourceRestrictions and profile elements and the six control modes of a
   conference, indexed by ZelSourceType: attribute "true" is AlwaysOn, "false" AlwaysOff, and an
   absent attribute Default. */

/* All six Default for an empty handle. */
ZelBool ZelConferenceControlModesFromSourceRestrictions(const ZelSharedPtr* restrictions,
                                                        ZelSourceControlMode modes[6]);
/* Writes only the attributes of modes that are not Default; NULL on failure. */
ZelSharedPtr* ZelSourceRestrictionsFromControlModes(ZelSharedPtr* restrictions,
                                                    const ZelSourceControlMode modes[6],
                                                    ZelAllocator* allocator);
/* The defaults and per-participant modes of a profile element, replacing what the record held. False,
   with the record left partly filled, when a participant has no id or cannot be stored. */
ZelBool ZelConferenceControlModesFromProfile(ZelCmcpConferenceProfile* modes, const ZelSharedPtr* profile);
/* A profile element of the record's defaults and participants; NULL on failure. */
ZelSharedPtr* ZelProfileFromConferenceControlModes(ZelSharedPtr* profile,
                                                   const ZelCmcpConferenceProfile* modes,
                                                   ZelAllocator* allocator);

#endif
