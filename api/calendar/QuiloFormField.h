#ifndef API_CALENDAR_QUILOFORMFIELD_H
#define API_CALENDAR_QUILOFORMFIELD_H

#include "api/include/quilo/QuiloCalendar.h"
#include "Zel/Os/ZelElementTraits.h"

template <>
struct ZelElementTraits<QuiloFormFieldOption>
    : ZelRecordElementTraits<QuiloFormFieldOption, QuiloFormFieldOptionConstructCopy, QuiloFormFieldOptionAssign,
                             QuiloFormFieldOptionDestruct>
{
};

template <>
struct ZelElementTraits<QuiloFormField>
    : ZelRecordElementTraits<QuiloFormField, QuiloFormFieldConstructCopy, QuiloFormFieldAssign, QuiloFormFieldDestruct>
{
    static ZelBool Equal(const QuiloFormField* a, const QuiloFormField* b) { return QuiloFormFieldEqual(a, b); }
};

#endif
