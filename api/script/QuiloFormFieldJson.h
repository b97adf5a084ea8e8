#ifndef API_SCRIPT_QUILOFORMFIELDJSON_H
#define API_SCRIPT_QUILOFORMFIELDJSON_H

/* The JSON form of a calendar service's connection property and of its options. The writers set
   every member (an enumeration value without a name leaves its member out); the readers always set
   the texts and the options, and the other fields only when their member is present, so a field
   read from a fresh default record keeps its defaults for what the form leaves out. */

#include "api/include/quilo/QuiloCalendar.h"
#include "web/ZelJson.h"

ZelJson* QuiloFormFieldOptionToJson(const QuiloFormFieldOption* option, ZelJson* object);
/* option is constructed; "selected" is true only for the literal true. */
QuiloFormFieldOption* QuiloFormFieldOptionFromJson(QuiloFormFieldOption* option, ZelJson* object);
ZelJson* QuiloFormFieldToJson(const QuiloFormField* field, ZelJson* object);
/* field is constructed; its options are replaced by the form's. */
QuiloFormField* QuiloFormFieldFromJson(QuiloFormField* field, ZelJson* object);

#endif
