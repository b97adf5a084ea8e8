#ifndef SCHEMAS_ZELCMCP_TESTS_CMCPCOMMANDBODYREAD_H
#define SCHEMAS_ZELCMCP_TESTS_CMCPCOMMANDBODYREAD_H

/* A command body read the one way the protocol reads it: as the body of a command in a commands
   document. Bodies have no document of their own. */

#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"

#include <string>

/* The commands document whose one command holds body. */
inline std::string CmcpCommandDocument(const std::string& body)
{
    return "<commands xmlns=\"" ZEL_CMCP_NAMESPACE
           "\" version=\"5\"><from>a</from><command><dialogId xmlns=\"" ZEL_PROTOCOL_NAMESPACE
           "\"><local>1</local></dialogId>" +
           body + "</command></commands>";
}

/* The body of a commands document's one command; the document lives as long as the reader. */
class CmcpCommandBodyRead
{
  public:
    explicit CmcpCommandBodyRead(const std::string& document,
                                 ZelAllocator* allocator = ZelAllocatorGetDefault())
        : commands_(ZelCmcpCommandsParse(document.data(), document.size(), 0, allocator))
    {
    }
    ~CmcpCommandBodyRead()
    {
        if (commands_ != NULL)
            ZelCmcpCommandsFree(commands_);
    }
    CmcpCommandBodyRead(const CmcpCommandBodyRead&) = delete;
    CmcpCommandBodyRead& operator=(const CmcpCommandBodyRead&) = delete;

    /* The command's alternative: 1 to 19 a body, 20 an element kept as text, 0 nothing read. */
    int32_t kind() const
    {
        const ZelSharedPtr* content = Content_();
        return content != NULL ? ZelCmcpCommandContentGetKind(content) : 0;
    }

    /* The body's handle, or NULL when the document was refused or the element is no body. */
    const ZelSharedPtr* body() const
    {
        const int32_t k = kind();
        if (k < 1 || k > 19)
            return NULL;
        // Every body alternative is a handle, each the union's member at its start.
        return reinterpret_cast<const ZelSharedPtr*>(
            &static_cast<const ZelCmcpCommandContentBody*>(Content_()->object)->value);
    }

  private:
    const ZelSharedPtr* Content_() const
    {
        if (commands_ == NULL)
            return NULL;
        const auto* parts = static_cast<const ZelCmcpCommandsBody*>(commands_->object);
        const auto* content = static_cast<const ZelCmcpCommandsContentBody*>(parts->content.object);
        if (content == NULL || ZelVectorSize(&content->command) != 1)
            return NULL;
        return &static_cast<const ZelCmcpCommandBody*>(content->command.begin->object)->content;
    }

    ZelSharedPtr* commands_ = NULL;
};

#endif
