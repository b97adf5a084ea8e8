#ifndef MODEL_CONTACTS_TESTS_ZELCONTACTTESTSUPPORT_H
#define MODEL_CONTACTS_TESTS_ZELCONTACTTESTSUPPORT_H

#include "model/contacts/ZelContact.h"
#include "model/tests/ZelModelTestSupport.h"

#include <string>
#include <vector>

/* The contact's resource addresses in list order. */
inline std::vector<std::string> ZelTestResourceOrder(const ZelContact* c)
{
    std::vector<std::string> out;
    for (const ZelListNode<ZelContactResource>* n = ZelListBegin(&c->resources);
         n != ZelListEnd(&c->resources); n = n->next)
        out.push_back(ZelTestText(&n->element.address));
    return out;
}

#endif
