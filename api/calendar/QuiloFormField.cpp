#include "api/calendar/QuiloFormField.h"

#include "api/QuiloCVector.h"
#include "Zel/Os/ZelString.h"

QUILO_C_VECTOR_OPS_(QuiloFormFieldOption)
QUILO_C_VECTOR_OPS_(QuiloFormField)

QuiloFormFieldOption* QuiloFormFieldOptionConstructDefault(QuiloFormFieldOption* option, ZelAllocator* allocator)
{
    if (!option || !allocator)
        return NULL;
    if (!ZelStringConstructDefault(&option->value, allocator))
        return NULL;
    option->selected = ZEL_FALSE;
    return option;
}

QuiloFormFieldOption* QuiloFormFieldOptionConstructCopy(QuiloFormFieldOption* option, const QuiloFormFieldOption* other)
{
    if (!option || !other)
        return NULL;
    if (!ZelStringConstructCopy(&option->value, &other->value))
        return NULL;
    option->selected = other->selected;
    return option;
}

QuiloFormFieldOption* QuiloFormFieldOptionAssign(QuiloFormFieldOption* option, const QuiloFormFieldOption* other)
{
    if (!option || !other)
        return NULL;
    if (!ZelStringAssign(&option->value, &other->value))
        return NULL;
    option->selected = other->selected;
    return option;
}

void QuiloFormFieldOptionDestruct(QuiloFormFieldOption* option)
{
    if (option)
        ZelStringDestruct(&option->value);
}

QuiloFormField* QuiloFormFieldConstructDefault(QuiloFormField* field, ZelAllocator* allocator)
{
    if (!field || !allocator)
        return NULL;
    if (!ZelStringConstructDefault(&field->name, allocator))
        return NULL;
    if (!ZelStringConstructDefault(&field->value, allocator))
    {
        ZelStringDestruct(&field->name);
        return NULL;
    }
    if (!ZelVector_QuiloFormFieldOptionConstructN(&field->options, 0, NULL, allocator))
    {
        ZelStringDestruct(&field->value);
        ZelStringDestruct(&field->name);
        return NULL;
    }
    field->type = QUILO_FORMFIELDTYPE_Text;
    field->size = 1;
    field->maxlength = 512;
    field->rows = 5;
    field->cols = 50;
    field->multiple = ZEL_TRUE;
    field->wrap = QUILO_FORMFIELDTEXTWRAPMODE_Off;
    return field;
}

static QuiloFormField* QuiloFormFieldCopyScalars_(QuiloFormField* field, const QuiloFormField* other)
{
    field->type = other->type;
    field->size = other->size;
    field->maxlength = other->maxlength;
    field->rows = other->rows;
    field->cols = other->cols;
    field->multiple = other->multiple;
    field->wrap = other->wrap;
    return field;
}

QuiloFormField* QuiloFormFieldConstructCopy(QuiloFormField* field, const QuiloFormField* other)
{
    if (!field || !other)
        return NULL;
    if (!ZelStringConstructCopy(&field->name, &other->name))
        return NULL;
    if (!ZelStringConstructCopy(&field->value, &other->value))
    {
        ZelStringDestruct(&field->name);
        return NULL;
    }
    if (!ZelVector_QuiloFormFieldOptionConstructCopy(&field->options, &other->options))
    {
        ZelStringDestruct(&field->value);
        ZelStringDestruct(&field->name);
        return NULL;
    }
    return QuiloFormFieldCopyScalars_(field, other);
}

QuiloFormField* QuiloFormFieldAssign(QuiloFormField* field, const QuiloFormField* other)
{
    if (!field || !other)
        return NULL;
    if (field == other)
        return field;
    if (!ZelStringAssign(&field->name, &other->name) || !ZelStringAssign(&field->value, &other->value) ||
        !ZelVector_QuiloFormFieldOptionAssign(&field->options, &other->options))
        return NULL;
    return QuiloFormFieldCopyScalars_(field, other);
}

void QuiloFormFieldDestruct(QuiloFormField* field)
{
    if (!field)
        return;
    ZelVector_QuiloFormFieldOptionDestruct(&field->options);
    ZelStringDestruct(&field->value);
    ZelStringDestruct(&field->name);
}

ZelBool QuiloFormFieldEqual(const QuiloFormField*, const QuiloFormField*)
{
    return ZEL_FALSE;
}
