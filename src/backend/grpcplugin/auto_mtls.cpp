/*
 * Creates and checks the plugin's TLS identity and turns it into gRPC server credentials.
 * GenerateServerCertificate fills a certificate, signs it with its own new key and exports both as
 * PEM, plus the DER bytes in Base64. MutualTLSCredentials combines that PEM pair with the client
 * roots that ParseCertificatePool collected from the host's text. OpenSSL objects are held by
 * owning pointers, so early returns release them, and sslError turns OpenSSL's per-thread error
 * queue into the returned error.
 */
#include "backend/grpcplugin/auto_mtls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

namespace orbiq::backend::grpcplugin {

namespace {

// Free must return void to fit this parameter, which BIO_free_all does and BIO_free does not.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The reason of the most recent OpenSSL failure, behind `what`.
core::Error sslError(std::string_view what) {
  std::string message(what);
  if (unsigned long code = ERR_get_error()) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    message += ": ";
    message += reason;
  }
  // The queue outlives this call; entries left on it would surface as the reason of a later,
  // unrelated failure on the same thread.
  ERR_clear_error();
  return core::NewError(std::move(message));
}

// Copies the text out, because the pointer refers to the BIO's own buffer and dies with it.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

core::Error addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so `ext` is still freed here; -1 appends it after the existing
  // extensions.
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return sslError("certificate extension");
  return {};
}

std::string base64NoPadding(const std::vector<unsigned char>& bytes) {
  // Room for four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock
  // writes. For 4 bytes that is 4 * 2 + 1 = 9; the call returns 8, and dropping "==" leaves 6
  // characters.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

constexpr long kValidHours = 262980;  // 30 years of 365.25 days

}  // namespace

core::Result<ServerCertificate> GenerateServerCertificate() {
  PKey key(EVP_EC_gen("P-521"));
  if (!key) return sslError("P-521 key");

  Cert cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return sslError("certificate");
  Bignum serial(BN_new());
  // BN_RAND_TOP_ANY lets the leading bits be zero, so the serial may be shorter than 128 bits. It
  // is written straight into the certificate's own serial field.
  if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return sslError("serial number");
  }
  // Starting 30 s in the past lets a peer whose clock runs slightly behind accept the certificate.
  // The end is given as days plus seconds: 262980 hours are 10957 days and 12 hours, so 43200 s.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(kValidHours / 24),
                        (kValidHours % 24) * 3600, nullptr)) {
    return sslError("validity");
  }
  // `name` belongs to the certificate and must not be freed. X509_set_issuer_name copies it, so
  // both entries have to be added before that call.
  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto* org = reinterpret_cast<const unsigned char*>("Orbiq");
  const auto* host = reinterpret_cast<const unsigned char*>("localhost");
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, org, -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, host, -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1) {
    return sslError("subject");
  }
  // The values are in OpenSSL's extension config syntax, where a leading "critical," sets the
  // critical flag.
  for (auto [nid, value] : {
           std::pair{NID_basic_constraints, "critical,CA:TRUE"},
           std::pair{NID_key_usage,
                     "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"},
           std::pair{NID_ext_key_usage, "clientAuth,serverAuth"},
           std::pair{NID_subject_alt_name, "DNS:localhost"},
       }) {
    if (core::Error err = addExtension(cert.get(), nid, value)) return err;
  }
  // Signing comes after the last field is set, since the signature covers them all. X509_sign
  // returns the signature's size, hence the test against 0.
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) <= 0) return sslError("signature");

  ServerCertificate out;
  Bio certBio(BIO_new(BIO_s_mem()));
  Bio keyBio(BIO_new(BIO_s_mem()));
  if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return sslError("PEM encoding");
  }
  out.certPEM = bioText(certBio.get());
  out.keyPEM = bioText(keyBio.get());
  // The first call only measures. The second moves the pointer it is given past the output, so it
  // gets a separate cursor.
  const int derSize = i2d_X509(cert.get(), nullptr);
  if (derSize <= 0) return sslError("DER encoding");
  std::vector<unsigned char> der(static_cast<size_t>(derSize));
  unsigned char* cursor = der.data();
  i2d_X509(cert.get(), &cursor);
  out.derBase64 = base64NoPadding(der);
  return out;
}

core::Error CheckKeyPair(const ServerCertificate& cert) {
  // The BIOs read the strings in place, without a copy, so `cert` must stay unchanged during the
  // call.
  Bio certBio(BIO_new_mem_buf(cert.certPEM.data(), static_cast<int>(cert.certPEM.size())));
  Bio keyBio(BIO_new_mem_buf(cert.keyPEM.data(), static_cast<int>(cert.keyPEM.size())));
  if (!certBio || !keyBio) return sslError("key pair");
  Cert x509(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  PKey key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!x509 || !key) return sslError("key pair");
  // Compares the certificate's public key with the private key; dates and signature are not looked
  // at here.
  if (X509_check_private_key(x509.get(), key.get()) != 1) return sslError("key pair mismatch");
  return {};
}

CertificatePool ParseCertificatePool(std::string_view pem) {
  CertificatePool pool;
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Bio out(BIO_new(BIO_s_mem()));
  if (!in || !out) return pool;
  // Walk every PEM block, as the host may pass several certificates and other blocks.
  for (;;) {
    char* blockName = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(in.get(), &blockName, &header, &data, &length) != 1) break;
    if (std::string_view(blockName) == "CERTIFICATE") {
      // d2i_X509 advances the pointer it is given, so `data` itself is kept for OPENSSL_free.
      const unsigned char* cursor = data;
      Cert cert(d2i_X509(nullptr, &cursor, length));
      if (cert && PEM_write_bio_X509(out.get(), cert.get()) == 1) ++pool.count;
    }
    OPENSSL_free(blockName);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // The loop ends on a failed read, which leaves an error queued even after a normal end of text.
  ERR_clear_error();
  pool.pem = bioText(out.get());
  return pool;
}

std::shared_ptr<grpc::ServerCredentials> MutualTLSCredentials(const ServerCertificate& cert,
                                                              const CertificatePool& clients) {
  grpc::SslServerCredentialsOptions options(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = clients.pem;
  // gRPC's pair holds the private key first, then the certificate chain.
  options.pem_key_cert_pairs.push_back({cert.keyPEM, cert.certPEM});
  return grpc::SslServerCredentials(options);
}

}  // namespace orbiq::backend::grpcplugin
