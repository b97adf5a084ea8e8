#ifndef MODEL_CONTACTS_ZELCONTACTTABLE_H
#define MODEL_CONTACTS_ZELCONTACTTABLE_H

#include "model/contacts/ZelContact.h"

/* Roster contacts keyed by id (bytewise, case-sensitive). */
struct ZelContactKind
{
    typedef ZelContact Element;
    typedef ZelString Key;
    static const ZelString* KeyOf(const ZelContact* contact) { return &contact->id; }
    static constexpr bool kMulti = false;
};

typedef ZelTree<ZelContactKind> ZelMap_ZelContact;

/* The stored contact with that id, or NULL. */
inline ZelContact* ZelMap_ZelContactFind(ZelMap_ZelContact* table, const ZelString* id)
{
    ZelTreeNodeOf<ZelContactKind>* node = ZelTreeFind(table, id);
    return node != ZelTreeEnd(table) ? &node->element : NULL;
}

/* Stores a copy of an unknown contact; otherwise merges the stored and the incoming contact field
   by field so that both end up holding the merged values. Memory failures inside a field are
   not reported: the other fields are merged all the same. */
void ZelMap_ZelContactMerge(ZelMap_ZelContact* table, ZelContact* incoming);

#endif
