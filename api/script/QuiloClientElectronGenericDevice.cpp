#include "api/script/QuiloClientElectronBinding.h"
#include "api/include/quilo/QuiloDevice.h"

/* Requests of the generic device handle. Devices reach the script under their own kinds, so these
   resolve only for a generic handle something registered; one that resolves to nothing fails with
   null, as any request naming no object does. */

namespace
{

typedef QuiloClientElectronCall Call_;

QuiloDevice* D_(Call_* c, int index)
{
    return QuiloClientElectronArgHandle<QuiloDevice>(c, index);
}

#define QGP_(name) {name, QUILO_KIND_OBJECT, QUILO_OBJTYPE_Device, 0}

const QuiloClientElectronRequestRow kRows_[] = {
    {"QuiloDeviceDestruct", {{"device", QUILO_KIND_IDENTITY, 0, 0}}, QUILO_REPLY_NONE, 0,
     [](Call_* c) { QuiloClientElectronBindingReleaseObject_(c->binding, c->args[0].id, QUILO_OBJTYPE_Device); }},
    {"QuiloDeviceDerivedEqual", {QGP_("obj"), QGP_("other")}, QUILO_REPLY_BOOL, 0,
     [](Call_* c) { c->result.flag = QuiloDeviceDerivedEqual(D_(c, 0), D_(c, 1)); }},
    {"QuiloDeviceGetId", {QGP_("d")}, QUILO_REPLY_TEXT, 0, [](Call_* c) { c->result.text = QuiloDeviceGetId(D_(c, 0)); }},
    {"QuiloDeviceGetName", {QGP_("d")}, QUILO_REPLY_TEXT, 0,
     [](Call_* c) { c->result.text = QuiloDeviceGetName(D_(c, 0)); }},
    {"QuiloDeviceGetType", {QGP_("d")}, QUILO_REPLY_ENUM, QUILO_ENUM_NAMES_DEVICETYPE,
     [](Call_* c) { c->result.enumValue = (int32_t)QuiloDeviceGetType(D_(c, 0)); }},
};

} // namespace

const QuiloClientElectronFamily kQuiloClientElectronGenericDeviceFamily =
    QUILO_CLIENTELECTRON_REQUEST_FAMILY_(kRows_);
