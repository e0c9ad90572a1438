#include "internal/framework/tls.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace framework::tls {
namespace {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

base::Error sslError(std::string what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    what += ": ";
    what += buf;
  }
  return base::newError(std::move(what));
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
}

base::Error addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return sslError("certificate extension");
  return {};
}

// The key is made through the EC_KEY interface rather than EVP_EC_gen: the same P-256 key, but one
// OpenSSL can put into the certificate directly. A key of the provider interface goes through an
// encoder and a decoder when it is set as the certificate's public key, which costs the start more
// than generating the key itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
PKeyPtr newP256Key() {
  EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  if (ec == nullptr) return nullptr;
  EC_KEY_set_asn1_flag(ec, OPENSSL_EC_NAMED_CURVE);
  PKeyPtr key(EVP_PKEY_new());
  if (!key || EC_KEY_generate_key(ec) != 1 || EVP_PKEY_assign_EC_KEY(key.get(), ec) != 1) {
    EC_KEY_free(ec);
    return nullptr;
  }
  return key;
}
#pragma GCC diagnostic pop

}  // namespace

base::Result<Certificate> generateCertificate() {
  PKeyPtr key = newP256Key();
  if (!key) return base::fail(sslError("generate server key"));

  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return base::fail(sslError("new certificate"));

  // A random serial below 2^127: always positive (negative serials are refused by Go's parser).
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return base::fail(sslError("certificate serial"));
  serial[0] &= 0x7f;
  serial[0] |= 0x01;  // never zero
  BnPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())))
    return base::fail(sslError("certificate serial"));

  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), 30 * 365 + 8, 0, nullptr))
    return base::fail(sslError("certificate validity"));

  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto* org = reinterpret_cast<const unsigned char*>("Zerv");
  const auto* cn = reinterpret_cast<const unsigned char*>("localhost");
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, org, -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, cn, -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1)
    return base::fail(sslError("certificate subject"));
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return base::fail(sslError("certificate key"));

  if (auto err = addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE")) return base::fail(err);
  if (auto err = addExtension(cert.get(), NID_key_usage,
                              "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"))
    return base::fail(err);
  if (auto err = addExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth")) return base::fail(err);
  if (auto err = addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost")) return base::fail(err);
  if (auto err = addExtension(cert.get(), NID_subject_key_identifier, "hash")) return base::fail(err);

  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return base::fail(sslError("sign certificate"));

  Certificate out;
  BioPtr keyBio(BIO_new(BIO_s_mem()));
  if (!keyBio || PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return base::fail(sslError("encode server key"));
  out.keyPem = bioText(keyBio.get());

  BioPtr certBio(BIO_new(BIO_s_mem()));
  if (!certBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1) return base::fail(sslError("encode certificate"));
  out.certPem = bioText(certBio.get());

  int len = i2d_X509(cert.get(), nullptr);
  if (len <= 0) return base::fail(sslError("encode certificate"));
  out.certDer.resize(static_cast<size_t>(len));
  auto* p = reinterpret_cast<unsigned char*>(out.certDer.data());
  i2d_X509(cert.get(), &p);
  return out;
}

std::string base64Unpadded(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

base::Result<std::string> pemToDer(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return base::fail(sslError("read certificate"));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return base::fail(sslError("no PEM certificate found"));
  int len = i2d_X509(cert.get(), nullptr);
  if (len <= 0) return base::fail(sslError("encode certificate"));
  std::string der(static_cast<size_t>(len), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert.get(), &p);
  return der;
}

base::Result<std::string> derToPem(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return base::fail(sslError("not a DER certificate"));
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) return base::fail(sslError("encode certificate"));
  return bioText(bio.get());
}

}  // namespace framework::tls
