/*
 * Builds both ends of the TLS trust between host and plugin from certificates held in memory.
 * DecodeHandshakeCertificate turns the announced Base64 text into DER, and PinnedTLSCredentials
 * takes that DER together with the identity from NewClientIdentity. The pinned certificate is used
 * twice: as the root for gRPC's chain check, and as the bytes that PinnedCertificateVerifier
 * compares with the peer's certificate. The helpers convert between DER, PEM and OpenSSL's X509
 * and signal failure with an empty result.
 */
#include "mtls.h"

#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <vector>

#include "backend/grpcplugin/auto_mtls.h"

namespace orbiq::pluginhost {

namespace {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using Cert = std::unique_ptr<X509, X509Free>;

// d2i_X509 advances p past what it consumed, so comparing p with the end shows whether the input
// held more than the certificate. The result is null on failure and otherwise owns the X509.
Cert parseDER(std::string_view der) {
  const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* p = begin;
  Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert && p != begin + der.size()) cert.reset();  // trailing bytes: not one certificate
  return cert;
}

std::string derOf(X509* cert) {
  unsigned char* out = nullptr;
  // With out null on entry, OpenSSL allocates the buffer itself, so it has to be released with
  // OPENSSL_free once copied.
  const int n = i2d_X509(cert, &out);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return der;
}

std::string pemOf(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  char* data = nullptr;
  // BIO_get_mem_data lends a pointer into the BIO's own memory; the text is copied out before bio
  // frees it.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// The first certificate of a PEM text, as DER; empty when there is none.
std::string derOfPEM(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return {};
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  return cert ? derOf(cert.get()) : std::string();
}

class PinnedCertificateVerifier final : public grpc::experimental::ExternalCertificateVerifier {
 public:
  explicit PinnedCertificateVerifier(std::string der) : der_(std::move(der)) {}

  bool Verify(grpc::experimental::TlsCustomVerificationCheckRequest* request,
              std::function<void(grpc::Status)>, grpc::Status* syncStatus) override {
    const grpc::string_ref peer = request->peer_cert();
    // Both sides are compared as DER, so PEM line breaks or text around the certificate make no
    // difference. A peer certificate that cannot be read gives an empty string, which cannot
    // match: PinnedTLSCredentials parses the pinned DER before it creates this verifier, so der_
    // is not empty.
    if (derOfPEM(std::string_view(peer.data(), peer.size())) == der_) {
      *syncStatus = grpc::Status::OK;
    } else {
      *syncStatus = grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                                 "the plugin's certificate is not the one its handshake announced");
    }
    return true;  // decided synchronously
  }
  // Nothing to cancel, since Verify has its answer before it returns.
  void Cancel(grpc::experimental::TlsCustomVerificationCheckRequest*) override {}

 private:
  const std::string der_;
};

}  // namespace

core::Result<ClientIdentity> NewClientIdentity() {
  // The plugin's own generator makes what a client needs too: a self-signed P-521 certificate
  // for "localhost" valid for client authentication.
  auto cert = backend::grpcplugin::GenerateServerCertificate();
  if (!cert.ok()) return core::WrapPrefix("client certificate", cert.error());
  return ClientIdentity{cert->certPEM, cert->keyPEM};
}

core::Result<std::string> DecodeHandshakeCertificate(std::string_view base64) {
  // EVP_DecodeBlock takes whole groups of four characters, so omitted padding is restored first: 6
  // characters become 8 with two '='.
  std::string padded(base64);
  while (padded.size() % 4 != 0) padded.push_back('=');
  // Each group of four yields three bytes; the one extra byte keeps the buffer non-empty for empty
  // text.
  std::vector<unsigned char> der(padded.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                static_cast<int>(padded.size()));
  const auto failed =
      core::NewError("plugin handshake: the certificate field is not a Base64 DER certificate");
  if (n < 0 || padded.empty()) return failed;
  // EVP_DecodeBlock counts the bytes the padding stands for as zeros.
  size_t size = static_cast<size_t>(n);
  // Take one byte off for each '=' at the end: "TQ==" decodes to 3 bytes, and two '=' leave the 1
  // real byte. Without this, parseDER would see the extra zeros as trailing bytes and refuse the
  // certificate.
  for (size_t i = padded.size(); i > 0 && padded[i - 1] == '='; --i) --size;
  const std::string bytes(reinterpret_cast<const char*>(der.data()), size);
  if (!parseDER(bytes)) return failed;
  return bytes;
}

core::Result<std::shared_ptr<grpc::ChannelCredentials>> PinnedTLSCredentials(
    const std::string& pinnedDER, const ClientIdentity& identity) {
  Cert pinned = parseDER(pinnedDER);
  if (!pinned) return core::NewError("pinned certificate: not a DER certificate");
  // The pinned certificate is the sole root given to gRPC. In the identity pair the private key
  // comes before the certificate.
  auto provider = std::make_shared<grpc::experimental::StaticDataCertificateProvider>(
      pemOf(pinned.get()),
      std::vector<grpc::experimental::IdentityKeyCertPair>{{identity.keyPEM, identity.certPEM}});
  grpc::experimental::TlsChannelCredentialsOptions options;
  options.set_certificate_provider(provider);
  // The two watch calls make gRPC take the roots and the client identity from the provider;
  // setting the provider alone does not request either.
  options.watch_root_certs();
  options.watch_identity_key_cert_pairs();
  options.set_verify_server_certs(true);
  options.set_certificate_verifier(
      grpc::experimental::ExternalCertificateVerifier::Create<PinnedCertificateVerifier>(
          pinnedDER));
  auto credentials = grpc::experimental::TlsCredentials(options);
  if (!credentials) return core::NewError("TLS credentials could not be made");
  return credentials;
}

}  // namespace orbiq::pluginhost
