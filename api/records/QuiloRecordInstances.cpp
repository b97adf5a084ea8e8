#include "api/records/QuiloRecordInstances.h"

#include "api/QuiloCVector.h"
#include "api/include/quilo/QuiloCodec.h"
#include "api/include/quilo/QuiloDevice.h"
#include "api/include/quilo/QuiloLatencyTest.h"
#include "api/include/quilo/QuiloRoom.h"

/* Elements are handles: ZelElementTraits<ZelSharedPtr> copies and releases them. */
QUILO_C_VECTOR_OPS_(QuiloRemoteWindowShare)
QUILO_C_VECTOR_OPS_(QuiloVideoCodec)
QUILO_C_VECTOR_OPS_(QuiloAudioCodec)
QUILO_C_VECTOR_OPS_(QuiloLatencyTestData)
QUILO_C_VECTOR_OPS_(QuiloLocalCamera)
QUILO_C_VECTOR_OPS_(QuiloLocalMicrophone)
QUILO_C_VECTOR_OPS_(QuiloLocalMonitor)
