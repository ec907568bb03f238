/*
 * Generates server certificates and reads them back through OpenSSL to check the properties a TLS
 * host relies on: curve, host name, usages, self-issue, signature and lifetime. The second test
 * feeds mixed PEM text to the pool parser and expects only certificates that parse to remain, in
 * their original order.
 */
#include "backend/grpcplugin/auto_mtls.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <string>

namespace orbiq::backend::grpcplugin {
namespace {

// Lets the smart pointer release the certificate even when a failed ASSERT leaves the test early.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

// The BIO reads straight from `pem` without copying, so the text must outlive the call to the
// reader. Text that does not parse gives a null pointer.
Cert readCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

// Seconds from now to an ASN.1 time.
long secondsFromNow(const ASN1_TIME* t) {
  // A null start time means now. Days and seconds share one sign, so a moment in the past gives a
  // negative total.
  int days = 0, seconds = 0;
  ASN1_TIME_diff(&days, &seconds, nullptr, t);
  return days * 86400L + seconds;
}

TEST(AutoMTLSTest, ServerCertificateAsTheHostExpectsIt) {
  auto generated = GenerateServerCertificate();
  ASSERT_TRUE(generated.ok()) << generated.error().message();
  // CheckKeyPair returns an error, which tests false when key and certificate match.
  EXPECT_FALSE(CheckKeyPair(*generated));
  Cert cert = readCert(generated->certPEM);
  ASSERT_TRUE(cert);

  // Borrowed from the certificate, so it must not be freed here.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  char curve[64] = {};
  ASSERT_EQ(EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, nullptr), 1);
  EXPECT_STREQ(curve, "secp521r1");
  EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ca(cert.get()), 1);
  EXPECT_EQ(X509_get_key_usage(cert.get()),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT |
                                  KU_KEY_CERT_SIGN));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()),
            static_cast<uint32_t>(XKU_SSL_CLIENT | XKU_SSL_SERVER));
  // Issuer and subject are the same certificate: it is its own CA.
  EXPECT_EQ(X509_check_issued(cert.get(), cert.get()), X509_V_OK);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA512);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);

  const long before = secondsFromNow(X509_get0_notBefore(cert.get()));
  const long after = secondsFromNow(X509_get0_notAfter(cert.get()));
  // Validity starts about 30 s in the past, with 5 s of slack either way.
  EXPECT_GE(before, -35);
  EXPECT_LE(before, -25);
  // 262980 hours are 10957.5 days, or 30 years of 365.25 days.
  EXPECT_NEAR(static_cast<double>(after), 262980.0 * 3600, 10);

  EXPECT_EQ(generated->derBase64.find('='), std::string::npos);
  // The BEGIN line is 27 characters plus a newline, so the Base64 starts at offset 28. Comparing
  // 60 characters stays within the first 64-character PEM line.
  EXPECT_EQ(generated->certPEM.find(generated->derBase64.substr(0, 60)), 28u)
      << "field 6 is the certificate's DER in Base64";

  // A fresh key and serial every time.
  auto second = GenerateServerCertificate();
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->derBase64, generated->derBase64);
}

TEST(AutoMTLSTest, PoolKeepsOnlyCertificatesThatParse) {
  auto a = GenerateServerCertificate();
  auto b = GenerateServerCertificate();
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string junk = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  // The private key block and the undecodable certificate are skipped, and parsing goes on to the
  // certificate after them.
  CertificatePool pool = ParseCertificatePool(a->certPEM + a->keyPEM + junk + b->certPEM);
  EXPECT_EQ(pool.count, 2u);
  EXPECT_EQ(pool.pem, a->certPEM + b->certPEM);

  for (const std::string& text : {std::string(), std::string("not a certificate"), a->keyPEM}) {
    EXPECT_EQ(ParseCertificatePool(text).count, 0u);
  }
}

}  // namespace
}  // namespace orbiq::backend::grpcplugin
