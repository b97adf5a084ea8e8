/* Compiled on its own, not in a batch: the client layer's shared chat message and the signaling
   layer's chat message share one name. */
#include "api/QuiloCallMessage.h"
#include "model/contacts/ZelChatMessage.h"

#include <gtest/gtest.h>

#include <string>

/* A client chat message for the call tests, which cannot name its type: "hello there" from
   ann@example.com, id 42. The caller destroys the handle. */
void QuiloTestConstructClientChatMessage(ZelSharedPtr* handle)
{
    // The time is passed by address, so it needs a named variable that lasts through the call.
    const int64_t time = 1700000000123456789LL;
    ZelChatMessageConstruct(handle, "room@conference/ann", "ann@example.com", ZEL_FALSE, "Ann", nullptr,
                            ZelMessageSenderType_User, "hello there", ZelChatMessageType_Chat, &time,
                            ZelAllocatorGetDefault());
    // The constructor takes no id, so it is set afterwards; the call tests then expect "id 42" in
    // what their listener hears.
    ZelChatMessageSetId(handle, 42);
}

namespace
{
namespace QUILO_UNITY_ID
{

// One row pairs what the client message is built from with what the public message must hold. Body
// and time are the same for all rows and stay in the loop.
struct Case
{
    const char* what;
    const char* userId; /* null: a message without a sender */
    // Sender and type are plain integers, not enumerators, so that a row can hold values the
    // enumerations lack.
    uint32_t senderType;
    int32_t type;
    int64_t id;
    QuiloChatMessageSenderType wantSender;
    QuiloChatMessageType wantType;
};

TEST(QuiloCallMessageTest, AClientMessageBecomesThePublicMessage)
{
    // The last row pins two different fallbacks: sender 9 becomes None, while type 5 becomes Chat.
    // Its id of -1 must come through with its sign.
    const Case cases[] = {
        {"a user's chat", "ann@example.com", ZelMessageSenderType_User, ZelChatMessageType_Chat, 42,
         QUILO_CHATMESSAGESENDERTYPE_User, QUILO_CHATMESSAGETYPE_Chat},
        {"a media start", "bob@example.com", ZelMessageSenderType_Room, ZelChatMessageType_MediaStart, 7,
         QUILO_CHATMESSAGESENDERTYPE_Room, QUILO_CHATMESSAGETYPE_MediaStart},
        {"a system message has no user id", nullptr, ZelMessageSenderType_System, ZelChatMessageType_MediaStop, 0,
         QUILO_CHATMESSAGESENDERTYPE_System, QUILO_CHATMESSAGETYPE_MediaStop},
        {"values outside the enumerations", "eve@example.com", 9, 5, -1, QUILO_CHATMESSAGESENDERTYPE_None,
         QUILO_CHATMESSAGETYPE_Chat},
    };
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // An odd value far above 2^53, so a detour through a double or a 32-bit integer would
        // change it and fail the timestamp check below.
        const int64_t time = 1700000000123456789LL;
        ZelChatMessage client;
        // A null user id also picks the constructor, the one that takes no sender details.
        if (c.userId != nullptr)
            ASSERT_NE(ZelChatMessageConstruct(&client, "room@conference/ann", c.userId, ZEL_FALSE, "Ann", nullptr,
                                              c.senderType, "hello there", c.type, &time, allocator),
                      nullptr);
        else
            ASSERT_NE(ZelChatMessageConstructWithoutSender(&client, c.senderType, "hello there", c.type, &time,
                                                           allocator),
                      nullptr);
        ZelChatMessageSetId(&client, c.id);
        QuiloChatMessage message;
        // This has to be an ASSERT: message is uninitialised until construction succeeds, and the
        // checks below read it.
        ASSERT_NE(QuiloCallMessageConstructChatMessage_(&message, &client, allocator), nullptr);
        // A missing sender must give an empty string, not a null one.
        EXPECT_STREQ(ZelStringCStr(&message.userId), c.userId != nullptr ? c.userId : "");
        EXPECT_EQ(message.senderType, c.wantSender);
        EXPECT_EQ(message.id, c.id);
        EXPECT_STREQ(ZelStringCStr(&message.body), "hello there");
        EXPECT_EQ(message.type, c.wantType);
        EXPECT_EQ(message.timestamp, time);
        // Each pass constructs both objects anew, so both are destroyed before the next row.
        QuiloChatMessageDestruct(&message);
        ZelSharedPtrDestruct(&client);
    }
    ZelSharedPtr empty;
    ZelSharedPtrConstructDefault(&empty);
    QuiloChatMessage message;
    // An empty handle and a null pointer are both refused with null. Nothing was constructed, so
    // message is not destructed here.
    EXPECT_EQ(QuiloCallMessageConstructChatMessage_(&message, &empty, allocator), nullptr);
    EXPECT_EQ(QuiloCallMessageConstructChatMessage_(&message, nullptr, allocator), nullptr);
}

} // namespace QUILO_UNITY_ID
} // namespace
