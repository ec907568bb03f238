/*
 * Pins down the three steps that turn a plugin's handshake line into a connection: splitting the
 * line into fields, turning network and address into a gRPC target, and decoding the certificate
 * field for TLS pinning. Each step returns a result that is checked with ok() before its value or
 * error is read. Refusal messages are compared word for word, except for targets, where only the
 * refusal counts. The steps are tested one by one on plain strings, so no plugin has to run.
 */
#include "handshake_line.h"

#include <gtest/gtest.h>

#include "backend/grpcplugin/auto_mtls.h"
#include "mtls.h"

namespace orbiq::pluginhost {
namespace {

TEST(ParseHandshakeLine, AcceptsTheLinesPluginsWrite) {
  // The line ends in a bar and a newline, yet serverCert must come out empty: the newline is not
  // certificate text.
  auto unix = ParseHandshakeLine("1|2|unix|/tmp/plugin42|grpc|\n");
  ASSERT_TRUE(unix.ok()) << unix.error().message();
  EXPECT_EQ(unix->network, "unix");
  EXPECT_EQ(unix->address, "/tmp/plugin42");
  EXPECT_EQ(unix->serverCert, "");

  // A copy that points the host at a standalone server writes no certificate field.
  auto tcp = ParseHandshakeLine("1|2|tcp|:4321|grpc");
  ASSERT_TRUE(tcp.ok()) << tcp.error().message();
  EXPECT_EQ(tcp->address, ":4321");

  auto tls = ParseHandshakeLine("1|2|unix|/tmp/p|grpc|MIIB");
  ASSERT_TRUE(tls.ok());
  EXPECT_EQ(tls->serverCert, "MIIB");
}

TEST(ParseHandshakeLine, RefusesWhatThisHostCannotSpeak) {
  // The first three rows have the wrong number of fields, and seven is as wrong as one. The others
  // spoil a single field of a good line, so the message shows which check refused it.
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"", "plugin handshake: unrecognised line \"\""},
      {"hello world", "plugin handshake: unrecognised line \"hello world\""},
      {"1|2|unix|/p|grpc|c|extra",
       "plugin handshake: unrecognised line \"1|2|unix|/p|grpc|c|extra\""},
      {"2|2|unix|/p|grpc|", "plugin handshake: core protocol version \"2\", this host speaks 1"},
      {"1|1|unix|/p|grpc|", "plugin handshake: protocol version \"1\", this host speaks 2"},
      {"1|x|unix|/p|grpc|", "plugin handshake: protocol version \"x\", this host speaks 2"},
      {"1|2|udp|/p|grpc|", "plugin handshake: unsupported network \"udp\""},
      {"1|2|unix||grpc|", "plugin handshake: empty address"},
      {"1|2|unix|/p|netrpc|",
       "plugin handshake: unsupported transport \"netrpc\", this host speaks grpc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = ParseHandshakeLine(c.line);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

TEST(GrpcTarget, NamesSocketsAndReachesWildcardHostsOnLoopback) {
  const struct {
    const char* network;
    const char* address;
    const char* target;  // empty: refused
  } cases[] = {
      {"unix", "/tmp/plugin1", "unix:/tmp/plugin1"},
      {"unix", "plugin1", ""},
      {"tcp", ":4321", "127.0.0.1:4321"},
      {"tcp", "0.0.0.0:4321", "127.0.0.1:4321"},
      {"tcp", "[::]:4321", "[::1]:4321"},
      {"tcp", "db.example:80", "db.example:80"},
      {"tcp", "localhost", ""},
      {"tcp", ":0", ""},
      {"tcp", ":65536", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.network) + " " + c.address);
    auto target = GrpcTarget(c.network, c.address);
    if (*c.target == '\0') {
      EXPECT_FALSE(target.ok());
    } else {
      ASSERT_TRUE(target.ok()) << target.error().message();
      EXPECT_EQ(*target, c.target);
    }
  }
}

TEST(DecodeHandshakeCertificate, ReadsTheUnpaddedFieldAndRefusesAnythingElse) {
  auto cert = backend::grpcplugin::GenerateServerCertificate();
  ASSERT_TRUE(cert.ok());
  auto der = DecodeHandshakeCertificate(cert->derBase64);
  ASSERT_TRUE(der.ok()) << der.error().message();
  // Building credentials from the decoded bytes shows that they are a usable certificate, not
  // merely that the Base64 was readable.
  EXPECT_TRUE(PinnedTLSCredentials(*der, {cert->certPEM, cert->keyPEM}).ok());

  // The third value has only Base64 letters but holds no certificate. The last adds four letters,
  // thus three bytes, to a good one, so trailing data must be refused too.
  for (const std::string& bad : {std::string(""), std::string("not base64!"),
                                 std::string("aGVsbG8"), cert->derBase64 + "AAAA"}) {
    SCOPED_TRACE(bad);
    auto decoded = DecodeHandshakeCertificate(bad);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message(),
              "plugin handshake: the certificate field is not a Base64 DER certificate");
  }
}

}  // namespace
}  // namespace orbiq::pluginhost
