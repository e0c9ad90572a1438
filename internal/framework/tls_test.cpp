#include "internal/framework/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <string>

namespace {

TEST(Tls, Base64WithoutPadding) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : {Case{"", ""}, Case{"f", "Zg"}, Case{"fo", "Zm8"}, Case{"foo", "Zm9v"}, Case{"foob", "Zm9vYg"},
                        Case{"fooba", "Zm9vYmE"}, Case{"foobar", "Zm9vYmFy"}, Case{std::string("\xff\xfe\x00", 3), "//4A"},
                        Case{std::string("\xfb\xff", 2), "+/8"}}) {
    EXPECT_EQ(framework::tls::base64Unpadded(c.in), c.out) << c.in;
  }
}

TEST(Tls, ServerCertificateIsWhatGoClientsAccept) {
  // Fresh certificates each time: serial and DER length vary.
  for (int i = 0; i < 20; ++i) {
    auto cert = framework::tls::generateCertificate();
    ASSERT_TRUE(cert) << cert.error().message();
    EXPECT_EQ(framework::tls::pemToDer(cert->certPem).value(), cert->certDer);
    EXPECT_EQ(framework::tls::derToPem(cert->certDer).value(), cert->certPem);

    const auto* p = reinterpret_cast<const unsigned char*>(cert->certDer.data());
    std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, static_cast<long>(cert->certDer.size())),
                                                 &X509_free);
    ASSERT_TRUE(x);
    // Positive, non-zero serial.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr),
                                                       &BN_free);
    EXPECT_FALSE(BN_is_negative(serial.get()));
    EXPECT_FALSE(BN_is_zero(serial.get()));
    // DNS SAN "localhost": Go matches the server name against SANs only.
    EXPECT_EQ(X509_check_host(x.get(), "localhost", 0, 0, nullptr), 1);
    // Self-signed CA for server and client auth, valid now.
    EXPECT_EQ(X509_check_ca(x.get()), 1);
    EXPECT_EQ(X509_check_purpose(x.get(), X509_PURPOSE_SSL_SERVER, 0), 1);
    EXPECT_EQ(X509_check_purpose(x.get(), X509_PURPOSE_SSL_CLIENT, 0), 1);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(x.get()), &EVP_PKEY_free);
    EXPECT_EQ(X509_verify(x.get(), key.get()), 1);
    EXPECT_EQ(X509_get_signature_nid(x.get()), NID_ecdsa_with_SHA256);
    // P-256 by name (Go refuses explicit curve parameters), and the PKCS#8 key that belongs to it.
    X509_ALGOR* alg = nullptr;
    ASSERT_EQ(X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, X509_get_X509_PUBKEY(x.get())), 1);
    int paramType = 0;
    const void* param = nullptr;
    X509_ALGOR_get0(nullptr, &paramType, &param, alg);
    ASSERT_EQ(paramType, V_ASN1_OBJECT);
    EXPECT_EQ(OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(param)), NID_X9_62_prime256v1);
    EXPECT_EQ(cert->keyPem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << cert->keyPem.substr(0, 40);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
        BIO_new_mem_buf(cert->keyPem.data(), static_cast<int>(cert->keyPem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> priv(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    ASSERT_TRUE(priv);
    EXPECT_EQ(X509_check_private_key(x.get(), priv.get()), 1);
    std::time_t now = std::time(nullptr);
    EXPECT_LT(X509_cmp_time(X509_get0_notBefore(x.get()), &now), 0);
    EXPECT_GT(X509_cmp_time(X509_get0_notAfter(x.get()), &now), 0);
  }
}

TEST(Tls, PemWithoutCertificateIsAnError) {
  EXPECT_FALSE(framework::tls::pemToDer("not a certificate"));
  EXPECT_FALSE(framework::tls::derToPem("junk"));
}

}  // namespace
