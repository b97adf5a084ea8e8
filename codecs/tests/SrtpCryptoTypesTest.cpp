#include "codecs/SrtpCryptoTypes.h"

#include "transport/ZelCrypto.h"

#include <gtest/gtest.h>

class SrtpCryptoTypesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelCryptoInitialize()); }
    void TearDown() override
    {
        EXPECT_EQ(0, SrtpCryptoTypesGetLiveCipherCount());
        EXPECT_EQ(0, SrtpCryptoTypesGetLiveAuthCount());
        ZelCryptoUninitialize();
    }
};

// libsrtp's own runner: the known answers, then random keys and texts round-tripped.
TEST_F(SrtpCryptoTypesTest, PassLibsrtpSelfTests)
{
    EXPECT_EQ(srtp_err_status_ok, srtp_cipher_type_self_test(&quilo_aes_icm));
    EXPECT_EQ(srtp_err_status_ok, srtp_cipher_type_self_test(&quilo_aes_icm_256));
    EXPECT_EQ(srtp_err_status_ok, srtp_auth_type_self_test(&quilo_hmac_sha1));
}

TEST_F(SrtpCryptoTypesTest, RefuseUnsupportedLengths)
{
    srtp_cipher_t* cipher = NULL;
    EXPECT_EQ(srtp_err_status_bad_param, quilo_aes_icm.alloc(&cipher, 32, 0));
    EXPECT_EQ(srtp_err_status_bad_param, quilo_aes_icm.alloc(&cipher, 16, 0));
    srtp_auth_t* auth = NULL;
    EXPECT_EQ(srtp_err_status_bad_param, quilo_hmac_sha1.alloc(&auth, 20, 21));
    ASSERT_EQ(srtp_err_status_ok, quilo_hmac_sha1.alloc(&auth, 20, 20));
    EXPECT_EQ(1, SrtpCryptoTypesGetLiveAuthCount());
    quilo_hmac_sha1.dealloc(auth);
}

// One IV serves one call: a second call without a new IV would reuse keystream.
TEST_F(SrtpCryptoTypesTest, CipherNeedsAFreshIvForEachCall)
{
    srtp_cipher_t* cipher = NULL;
    ASSERT_EQ(srtp_err_status_ok, quilo_aes_icm_256.alloc(&cipher, SRTP_AES_ICM_256_KEY_LEN_WSALT, 0));
    EXPECT_EQ(SRTP_AES_ICM_256, cipher->algorithm);
    uint8_t key[SRTP_AES_ICM_256_KEY_LEN_WSALT] = {1, 2, 3};
    ASSERT_EQ(srtp_err_status_ok, cipher->type->init(cipher->state, key));
    uint8_t iv[16] = {0};
    uint8_t data[40] = {0};
    unsigned int length = sizeof(data);
    EXPECT_EQ(srtp_err_status_bad_param, cipher->type->encrypt(cipher->state, data, &length));
    unsigned int none = 0;
    EXPECT_EQ(srtp_err_status_ok, cipher->type->encrypt(cipher->state, data, &none));
    ASSERT_EQ(srtp_err_status_ok, cipher->type->set_iv(cipher->state, iv, srtp_direction_encrypt));
    EXPECT_EQ(srtp_err_status_ok, cipher->type->encrypt(cipher->state, data, &length));
    EXPECT_EQ(srtp_err_status_bad_param, cipher->type->encrypt(cipher->state, data, &length));
    ASSERT_EQ(srtp_err_status_ok, cipher->type->set_iv(cipher->state, iv, srtp_direction_decrypt));
    EXPECT_EQ(srtp_err_status_ok, cipher->type->decrypt(cipher->state, data, &length));
    for (uint8_t b : data)
        EXPECT_EQ(0, b);
    EXPECT_EQ(srtp_err_status_ok, cipher->type->dealloc(cipher));
}
