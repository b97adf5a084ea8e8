#include "signaling/ZelSignalingInterfaces.h"

ZelSignalingSessionInterface* ZelSignalingSessionInterfaceConstruct(
    ZelSignalingSessionInterface* t, ZelBool (*getId)(ZelSignalingSession*, ZelString*, ZelBool),
    ZelBool (*setLocalCapabilities)(ZelSignalingSession*, const ZelSessionDescription*),
    ZelBool (*setName)(ZelSignalingSession*, const char*),
    ZelBool (*setProperties)(ZelSignalingSession*, const ZelVector<ZelSessionProperty>*),
    const ZelContact* (*getContact)(ZelSignalingSession*),
    ZelBool (*getPeer)(ZelSignalingSession*, ZelString*),
    ZelBool (*getRemoteUri)(ZelSignalingSession*, ZelUri*),
    ZelBool (*getRemoteDescription)(ZelSignalingSession*, ZelSessionDescription*),
    ZelBool (*getRemoteName)(ZelSignalingSession*, ZelString*),
    ZelBool (*getRemoteProperties)(ZelSignalingSession*, ZelVector<ZelSessionProperty>*),
    ZelBool (*getRemoteProperty)(ZelSignalingSession*, const char*, ZelString*),
    ZelBool (*initiate)(ZelSignalingSession*, ZelSignalingSessionListener*),
    ZelBool (*setListener)(ZelSignalingSession*, ZelSignalingSessionListener*),
    ZelBool (*accept)(ZelSignalingSession*), ZelBool (*terminate)(ZelSignalingSession*),
    ZelBool (*stop)(ZelSignalingSession*), ZelBool (*answerUpdate)(ZelSignalingSession*, ZelBool),
    ZelBool (*show)(ZelSignalingSession*, const ZelString*, const ZelViewParameters*),
    ZelBool (*hide)(ZelSignalingSession*, const ZelString*),
    ZelBool (*sendCommand)(ZelSignalingSession*, void*, void*),
    ZelBool (*sendCommandWithResponse)(ZelSignalingSession*, void*, void*, void*,
                                       ZelSignalingSessionCommandCallback, void*),
    ZelSignalingUser* (*getUser)(ZelSignalingSession*))
{
    *t = ZelSignalingSessionInterface{getId,         setLocalCapabilities, setName,       setProperties,
                                      getContact,    getPeer,              getRemoteUri,  getRemoteDescription,
                                      getRemoteName, getRemoteProperties,  getRemoteProperty, initiate,
                                      setListener,   accept,               terminate,     stop,
                                      answerUpdate,  show,                 hide,          sendCommand,
                                      sendCommandWithResponse, getUser};
    return t;
}
