// The host's half of automatic mutual TLS: a fresh client certificate to hand to the plugin in
// PLUGIN_CLIENT_CERT, and channel credentials that accept exactly the certificate the plugin
// announced in its handshake line. Pure functions over OpenSSL and gRPC; thread-safe.
#pragma once

#include <grpcpp/security/credentials.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orbiq::pluginhost {

struct ClientIdentity {
  std::string certPEM;
  std::string keyPEM;
};

// A self-signed client certificate and its key, made in memory for this run only.
core::Result<ClientIdentity> NewClientIdentity();

// The DER bytes of the handshake's certificate field (standard Base64, padding optional),
// checked to be one X.509 certificate.
core::Result<std::string> DecodeHandshakeCertificate(std::string_view base64);

// TLS credentials presenting `identity` that trust only the certificate `pinnedDER`: the chain
// must end in it and the plugin's own certificate must be byte for byte the same.
core::Result<std::shared_ptr<grpc::ChannelCredentials>> PinnedTLSCredentials(
    const std::string& pinnedDER, const ClientIdentity& identity);

}  // namespace orbiq::pluginhost
