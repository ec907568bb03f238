// Automatic mutual TLS: the host passes its certificate(s) in the environment, the plugin makes
// a fresh self-signed server certificate, requires and verifies client certificates against the
// host's, and announces its own certificate in the handshake line. Pure functions over OpenSSL;
// thread-safe.
#pragma once

#include <grpcpp/security/server_credentials.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orbiq::backend::grpcplugin {

struct ServerCertificate {
  std::string certPEM;
  std::string keyPEM;     // PKCS#8
  std::string derBase64;  // the certificate's DER bytes, standard Base64 without padding
};

// ECDSA P-521 key; serial drawn uniformly below 2^128; valid from 30 s ago for 262980 hours;
// subject CN "localhost", O "Orbiq"; DNS name "localhost"; client and server authentication;
// digital signature, key encipherment, key agreement and certificate signing; a CA; signed by
// its own key with SHA-512.
core::Result<ServerCertificate> GenerateServerCertificate();
// Whether the PEM pair reads back as a certificate with its matching private key.
core::Error CheckKeyPair(const ServerCertificate& cert);

// The certificates of a PEM text that parse; other blocks and bad certificates are skipped.
struct CertificatePool {
  std::string pem;  // the parsed certificates, PEM-encoded again
  size_t count = 0;
};
CertificatePool ParseCertificatePool(std::string_view pem);

// TLS (1.2 or later, gRPC's floor) with `cert` as the server identity, client certificates
// required and verified against `clients`. With an empty pool no client can connect.
std::shared_ptr<grpc::ServerCredentials> MutualTLSCredentials(const ServerCertificate& cert,
                                                              const CertificatePool& clients);

}  // namespace orbiq::backend::grpcplugin
