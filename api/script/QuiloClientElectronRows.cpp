#include "api/script/QuiloClientElectronBinding.h"
#include "Zel/Os/ZelCStr.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* Every request row runs here: parameters converted by kind, one call, the reply by shape. */

namespace
{

/* An absent parameter reads as the empty text. */
const char* Param_(const ZelUri* uri, const char* name, ZelBool* present)
{
    const char* text = ZelUriGetQueryParameterCStr(uri, name);
    *present = text != NULL;
    return text != NULL ? text : "";
}

uint32_t Unsigned_(const char* text)
{
    return (uint32_t)QuiloClientElectronStrToUlong_(text, NULL, 10);
}

/* The parameter's JSON document when it is an object; NULL otherwise. */
ZelJson* Document_(const char* text, ZelAllocator* allocator)
{
    ZelJson* doc = static_cast<ZelJson*>(ZelAllocatorAllocate(allocator, sizeof(ZelJson)));
    if (doc == NULL)
        return NULL;
    if (text[0] != '\0' && ZelJsonConstruct(doc, text, allocator) != NULL)
    {
        if (ZelJsonIsObject(doc))
            return doc;
        ZelJsonDestruct(doc);
    }
    if (ZelJsonConstructObject(doc, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, doc, sizeof(ZelJson));
        return NULL;
    }
    return doc;
}

void FreeDocument_(ZelJson* doc, ZelAllocator* allocator)
{
    if (doc == NULL)
        return;
    ZelJsonDestruct(doc);
    ZelAllocatorDeallocate(allocator, doc, sizeof(ZelJson));
}

/* The array held by the document's member of that name; NULL when there is none. */
ZelJson* ListOf_(ZelJson* doc, const char* name)
{
    ZelJson* list = doc != NULL ? ZelJsonObjectGet(doc, name) : NULL;
    return list != NULL && ZelJsonIsArray(list) ? list : NULL;
}

template <typename T>
ZelVector<T>* NewVector_(ZelAllocator* allocator)
{
    ZelVector<T>* v = static_cast<ZelVector<T>*>(ZelAllocatorAllocate(allocator, sizeof(ZelVector<T>)));
    if (v != NULL)
        ZelVectorConstructDefault(v, allocator);
    return v;
}

template <typename T>
void FreeVector_(ZelVector<T>* v, ZelAllocator* allocator)
{
    if (v == NULL)
        return;
    ZelVectorDestruct(v);
    ZelAllocatorDeallocate(allocator, v, sizeof(ZelVector<T>));
}

void Convert_(QuiloClientElectronCall* c, const QuiloClientElectronParam* p, QuiloClientElectronArg* a,
              const char* text, ZelBool present)
{
    switch (p->kind)
    {
    case QUILO_KIND_IDENTITY:
        a->id = strtoull(text, NULL, 10);
        break;
    case QUILO_KIND_UNSIGNED:
        a->u = Unsigned_(text);
        break;
    case QUILO_KIND_SIGNED:
    {
        /* 32 bits, saturating as the C library's strtol there. */
        long long v = strtoll(text, NULL, 10);
        a->i = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
        break;
    }
    case QUILO_KIND_SIGNED64:
        a->i64 = strtoll(text, NULL, 10);
        break;
    case QUILO_KIND_BYTE:
        a->u = Unsigned_(text) & 0xFF;
        break;
    case QUILO_KIND_REAL:
        a->real = ZelCStrToFloat64(text, NULL, NULL);
        break;
    case QUILO_KIND_REAL32:
        a->real32 = ZelCStrToFloat32(text, NULL, NULL);
        break;
    case QUILO_KIND_CHARACTER:
        a->c = text[0];
        break;
    case QUILO_KIND_BOOLEAN:
        a->flag = strcmp(text, "true") == 0;
        break;
    case QUILO_KIND_ENUMERATOR:
        a->enumValue = QuiloEnumNamesParse((QuiloEnumNames)p->arg, text, strlen(text), p->fallback);
        break;
    case QUILO_KIND_TEXT:
        ZelStringConstructCStr(&a->text, text, c->allocator) || ZelStringConstructDefault(&a->text, c->allocator);
        a->textOrNone = present ? ZelStringCStr(&a->text) : NULL;
        break;
    case QUILO_KIND_VIEW_ID:
        a->viewId = text[0] != '\0' ? text : NULL;
        break;
    case QUILO_KIND_TEXT_LIST:
    case QUILO_KIND_ENUM_LIST:
    {
        ZelJson* doc = Document_(text, c->allocator);
        ZelJson* list = ListOf_(doc, p->name);
        uint32_t n = list != NULL ? ZelJsonArrayGetSize(list) : 0;
        if (p->kind == QUILO_KIND_TEXT_LIST)
        {
            a->texts = NewVector_<ZelString>(c->allocator);
            for (uint32_t k = 0; a->texts != NULL && k < n; ++k)
            {
                /* An element that is no string reads as the empty text. */
                const ZelString* s = ZelJsonGetString(ZelJsonArrayGetAt(list, k));
                ZelString element;
                if ((s != NULL ? ZelStringConstructCopy(&element, s) : ZelStringConstructDefault(&element, c->allocator)) == NULL)
                    continue;
                ZelVectorPushBack(a->texts, &element);
                ZelStringDestruct(&element);
            }
        }
        else
        {
            a->enums = NewVector_<uint32_t>(c->allocator);
            for (uint32_t k = 0; a->enums != NULL && k < n; ++k)
            {
                const ZelString* s = ZelJsonGetString(ZelJsonArrayGetAt(list, k));
                const char* name = s != NULL && s->data != NULL ? s->data : "";
                uint32_t value = (uint32_t)QuiloEnumNamesParse((QuiloEnumNames)p->arg, name, strlen(name), p->fallback);
                ZelVectorPushBack(a->enums, &value);
            }
        }
        FreeDocument_(doc, c->allocator);
        break;
    }
    case QUILO_KIND_JSON_RECORD:
        a->record = Document_(text, c->allocator);
        break;
    default:
        break;
    }
}

void Free_(QuiloClientElectronCall* c, const QuiloClientElectronParam* p, QuiloClientElectronArg* a)
{
    switch (p->kind)
    {
    case QUILO_KIND_OBJECT:
    case QUILO_KIND_OBJECT_OR_NONE:
        if (a->handle != NULL)
            QuiloClientElectronHandleRelease_(a->handle, p->arg);
        break;
    case QUILO_KIND_TEXT:
        ZelStringDestruct(&a->text);
        break;
    case QUILO_KIND_TEXT_LIST:
        FreeVector_(a->texts, c->allocator);
        break;
    case QUILO_KIND_ENUM_LIST:
        FreeVector_(a->enums, c->allocator);
        break;
    case QUILO_KIND_JSON_RECORD:
        FreeDocument_(a->record, c->allocator);
        break;
    default:
        break;
    }
}

/* "fail" with {"retValue":null}. */
void ReplyNull_(ZelSharedPtr* binding, QuiloClientElectronCall* c, ZelString* reply)
{
    ZelJsonObjectSetNull(&c->data, "retValue");
    QuiloClientElectronBindingReplyFail_(binding, &c->data, reply);
}

} // namespace

ZelBool QuiloClientElectronBindingRunRow_(ZelSharedPtr* binding, const ZelUri* uri, ZelString* reply,
                                          const QuiloClientElectronRequestRow* row)
{
    QuiloClientElectronCall c;
    memset(static_cast<void*>(&c), 0, sizeof(c));
    c.binding = binding;
    c.allocator = QuiloClientElectronBindingGetAllocator_(binding);
    if (ZelJsonConstructObject(&c.data, c.allocator) == NULL)
        return ZEL_FALSE;
    size_t count = 0;
    while (count < QUILO_CLIENTELECTRON_MAX_PARAMS && row->params[count].name != NULL)
        ++count;
    const char* texts[QUILO_CLIENTELECTRON_MAX_PARAMS];
    ZelBool present[QUILO_CLIENTELECTRON_MAX_PARAMS];
    for (size_t i = 0; i < count; ++i)
        texts[i] = Param_(uri, row->params[i].name, &present[i]);
    /* Objects first: each is the request's own reference, so a removal on an engine thread meanwhile
       frees nothing this request uses. */
    ZelBool missing = ZEL_FALSE;
    for (size_t i = 0; i < count; ++i)
    {
        const QuiloClientElectronParam* p = &row->params[i];
        if (p->kind != QUILO_KIND_OBJECT && p->kind != QUILO_KIND_OBJECT_OR_NONE)
            continue;
        QuiloClientElectronArg* a = &c.args[i];
        uint64_t objId = strtoull(texts[i], NULL, 10);
        a->handle = objId != 0 && QuiloClientElectronBindingGetObject_(binding, objId, p->arg, &a->storage)
                        ? &a->storage
                        : NULL;
        if (a->handle == NULL && p->kind == QUILO_KIND_OBJECT)
            missing = ZEL_TRUE;
    }
    for (size_t i = 0; i < count; ++i)
        if (row->params[i].kind != QUILO_KIND_OBJECT && row->params[i].kind != QUILO_KIND_OBJECT_OR_NONE)
            Convert_(&c, &row->params[i], &c.args[i], texts[i], present[i]);
    ZelBool handled = ZEL_TRUE;
    if (missing)
        ReplyNull_(binding, &c, reply);
    else
    {
        row->call(&c);
        switch (row->shape)
        {
        case QUILO_REPLY_NONE:
            QuiloClientElectronBindingReplyOk_(binding, NULL, reply);
            break;
        case QUILO_REPLY_BOOL:
            ZelJsonObjectSetBool(&c.data, "retValue", c.result.flag != 0);
            QuiloClientElectronBindingReplyOk_(binding, &c.data, reply);
            break;
        case QUILO_REPLY_TEXT:
            if (c.result.text == NULL)
                ReplyNull_(binding, &c, reply);
            else
            {
                ZelJsonObjectSetString(&c.data, "retValue", c.result.text->data != NULL ? c.result.text->data : "");
                QuiloClientElectronBindingReplyOk_(binding, &c.data, reply);
            }
            break;
        case QUILO_REPLY_OBJECT:
        {
            const char* typeName = QuiloClientElectronTypeName_(row->shapeArg);
            if (c.result.object == NULL || typeName == NULL)
                ReplyNull_(binding, &c, reply);
            else
            {
                QuiloClientElectronBindingSetNamedObject_(
                    binding, QuiloClientElectronObjId_(c.result.object, row->shapeArg), typeName, "retValue", &c.data);
                QuiloClientElectronBindingReplyOk_(binding, &c.data, reply);
            }
            break;
        }
        case QUILO_REPLY_ENUM:
        {
            const char* name = QuiloEnumNamesGetName((QuiloEnumNames)row->shapeArg, c.result.enumValue);
            if (name != NULL)
                ZelJsonObjectSetString(&c.data, "retValue", name);
            QuiloClientElectronBindingReplyOk_(binding, &c.data, reply);
            break;
        }
        case QUILO_REPLY_UNSIGNED:
            ZelJsonObjectSetUint64(&c.data, "retValue", c.result.u);
            QuiloClientElectronBindingReplyOk_(binding, &c.data, reply);
            break;
        case QUILO_REPLY_SIGNED:
            ZelJsonObjectSetInt64(&c.data, "retValue", c.result.i);
            QuiloClientElectronBindingReplyOk_(binding, &c.data, reply);
            break;
        case QUILO_REPLY_REAL:
            ZelJsonObjectSetFloat64(&c.data, "retValue", c.result.real);
            QuiloClientElectronBindingReplyOk_(binding, &c.data, reply);
            break;
        default: /* QUILO_REPLY_CUSTOM */
            if (c.fail)
                QuiloClientElectronBindingReplyFail_(binding, c.withData ? &c.data : NULL, reply);
            else
                QuiloClientElectronBindingReplyOk_(binding, c.withData ? &c.data : NULL, reply);
            handled = !c.notHandled;
            break;
        }
    }
    for (size_t i = 0; i < count; ++i)
        Free_(&c, &row->params[i], &c.args[i]);
    ZelJsonDestruct(&c.data);
    return handled;
}
