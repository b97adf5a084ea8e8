/*
 * Converts a form field and its options to JSON and back, working on records and JSON objects that
 * the caller has already constructed and returning the one that was filled. The field functions
 * run the option functions once per array element, through a temporary that lives for one pass.
 * Small helpers fix what a missing member means: texts become empty, while numbers and
 * enumerations keep the value already in the record. Enumerations travel as names through the same
 * tables in both directions, so their numeric values never reach the JSON.
 */
#include "api/script/QuiloFormFieldJson.h"
#include "Zel/Os/ZelString.h"
#include "api/script/QuiloEnumNames.h"

#include <string.h>

namespace
{

/* The member's text; NULL when it is absent or no string. */
const ZelString* String_(ZelJson* object, const char* name)
{
    const ZelJson* value = ZelJsonObjectGet(object, name);
    return value != NULL ? ZelJsonGetString(value) : NULL;
}

/* The member's text, or the empty text when it is absent or no string. */
void ReadText_(ZelJson* object, const char* name, ZelString* out)
{
    const ZelString* text = String_(object, name);
    ZelStringAssignCStr(out, text != NULL && text->data != NULL ? text->data : "");
}

// An absent member leaves *out as it was, which is how a default survives. A present one is
// narrowed to 32 bits, so 4294967297 would be stored as 1.
void ReadUint_(ZelJson* object, const char* name, uint32_t* out)
{
    const ZelJson* value = ZelJsonObjectGet(object, name);
    if (value != NULL)
        *out = (uint32_t)ZelJsonGetUint64(value);
}

/* An enumerator name; a text that names none leaves the field as it was. */
template <typename E>
void ReadEnum_(ZelJson* object, const char* name, QuiloEnumNames table, E* out)
{
    const ZelString* text = String_(object, name);
    if (text == NULL || text->data == NULL)
        return;
    // The -1 is the result asked for when no name matches, so the sign test tells a miss from a
    // real enumerator. This relies on the enumerators read here not being negative; 0 is a valid
    // match.
    const int32_t value = QuiloEnumNamesParse(table, text->data, strlen(text->data), -1);
    if (value >= 0)
        *out = (E)value;
}

/* Only the literal true; an absent member is false. */
ZelBool True_(const ZelJson* value)
{
    return value != NULL && ZelJsonIsTrue(value);
}

// A value without a name writes no member at all, and ReadEnum_ answers an absent member by
// keeping the field's current value.
void WriteEnum_(ZelJson* object, const char* name, QuiloEnumNames table, int32_t value)
{
    const char* text = QuiloEnumNamesGetName(table, value);
    if (text != NULL)
        ZelJsonObjectSetString(object, name, text);
}

} // namespace

ZelJson* QuiloFormFieldOptionToJson(const QuiloFormFieldOption* option, ZelJson* object)
{
    ZelJsonObjectSetBool(object, "selected", option->selected ? ZEL_TRUE : ZEL_FALSE);
    ZelJsonObjectSetString(object, "value", ZelStringCStr(&option->value));
    return object;
}

// Nothing of the option's earlier state survives: a missing "value" empties the text and a missing
// "selected" clears the flag.
QuiloFormFieldOption* QuiloFormFieldOptionFromJson(QuiloFormFieldOption* option, ZelJson* object)
{
    ReadText_(object, "value", &option->value);
    option->selected = True_(ZelJsonObjectGet(object, "selected"));
    return option;
}

ZelJson* QuiloFormFieldToJson(const QuiloFormField* field, ZelJson* object)
{
    WriteEnum_(object, "type", QUILO_ENUM_NAMES_FORMFIELDTYPE, field->type);
    ZelJsonObjectSetString(object, "name", ZelStringCStr(&field->name));
    ZelJsonObjectSetString(object, "value", ZelStringCStr(&field->value));
    ZelJsonObjectSetUint64(object, "size", field->size);
    ZelJsonObjectSetUint64(object, "maxlength", field->maxlength);
    ZelJsonObjectSetUint64(object, "rows", field->rows);
    ZelJsonObjectSetUint64(object, "cols", field->cols);
    ZelJsonObjectSetBool(object, "multiple", field->multiple ? ZEL_TRUE : ZEL_FALSE);
    WriteEnum_(object, "wrap", QUILO_ENUM_NAMES_FORMFIELDTEXTWRAPMODE, field->wrap);
    // The array is built apart with the object's allocator and attached once filled. If it cannot
    // be constructed, "options" is left out while the members written above stay in place.
    ZelJson options;
    if (ZelJsonConstructArray(&options, ZelJsonGetAllocator(object)) != NULL)
    {
        for (const QuiloFormFieldOption* o = field->options.begin; o != field->options.end; ++o)
        {
            ZelJson element;
            // An element that cannot be constructed is skipped, so the array can be shorter than
            // the field's list; the options after it are still written.
            if (ZelJsonConstructObject(&element, ZelJsonGetAllocator(object)) == NULL)
                continue;
            QuiloFormFieldOptionToJson(o, &element);
            ZelJsonArrayAppend(&options, &element);
            ZelJsonDestruct(&element);
        }
        ZelJsonObjectSet(object, "options", &options);
        ZelJsonDestruct(&options);
    }
    return object;
}

QuiloFormField* QuiloFormFieldFromJson(QuiloFormField* field, ZelJson* object)
{
    ReadText_(object, "name", &field->name);
    ReadText_(object, "value", &field->value);
    // Cleared first because the loop below appends: with two old options and three in the form,
    // the result is three, not five. An absent or non-array "options" makes n 0 and leaves the
    // list empty.
    ZelVector_QuiloFormFieldOptionClear(&field->options);
    ZelJson* options = ZelJsonObjectGet(object, "options");
    const uint32_t n = options != NULL && ZelJsonIsArray(options) ? ZelJsonArrayGetSize(options) : 0;
    for (uint32_t k = 0; k < n; ++k)
    {
        ZelJson* element = ZelJsonArrayGetAt(options, k);
        QuiloFormFieldOption option;
        // A fresh option for each pass, on the list's own allocator. One that fails to construct
        // is dropped and must not reach the destructor below, hence the continue.
        if (QuiloFormFieldOptionConstructDefault(&option, field->options.allocator) == NULL)
            continue;
        QuiloFormFieldOptionFromJson(&option, element);
        ZelVector_QuiloFormFieldOptionPushBack(&field->options, &option);
        QuiloFormFieldOptionDestruct(&option);
    }
    ReadEnum_(object, "type", QUILO_ENUM_NAMES_FORMFIELDTYPE, &field->type);
    ReadUint_(object, "size", &field->size);
    ReadUint_(object, "maxlength", &field->maxlength);
    ReadUint_(object, "rows", &field->rows);
    ReadUint_(object, "cols", &field->cols);
    // The presence test is needed because True_ gives false for an absent member. With it, a field
    // that was multiple stays so when the form is silent, but a present value such as 1 turns it
    // off.
    if (ZelJsonObjectGet(object, "multiple") != NULL)
        field->multiple = True_(ZelJsonObjectGet(object, "multiple"));
    ReadEnum_(object, "wrap", QUILO_ENUM_NAMES_FORMFIELDTEXTWRAPMODE, &field->wrap);
    return field;
}
