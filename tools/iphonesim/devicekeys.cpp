#include "devicekeys.h"

#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace velmora::sim {

const std::string &TDeviceKeys::PublicKeyPem()
{
    if (!FPublicKeyPem.empty())
        return FPublicKeyPem;
    EVP_PKEY *key = EVP_RSA_gen(2048);
    if (!key)
        return FPublicKeyPem;
    // "type-specific" writes the RSA key in PKCS#1 form
    // ("-----BEGIN RSA PUBLIC KEY-----"), the form the pairing host reads.
    OSSL_ENCODER_CTX *encoder = OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "PEM",
                                                              "type-specific", nullptr);
    unsigned char *text = nullptr;
    size_t length = 0;
    if (encoder && OSSL_ENCODER_to_data(encoder, &text, &length) == 1 && text) {
        FPublicKeyPem.assign(reinterpret_cast<const char *>(text), length);
        OPENSSL_free(text);
    }
    OSSL_ENCODER_CTX_free(encoder);
    EVP_PKEY_free(key);
    return FPublicKeyPem;
}

} // namespace velmora::sim
