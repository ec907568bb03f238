/*
 * Checks, against two tables of literal inputs, the span name and attributes derived from a gRPC
 * method path and the attributes derived from a peer string. Rows compare the whole attribute
 * list, so an extra or missing attribute fails just as a wrong value does.
 */
#include "observability/tracing/rpc_attributes.h"

#include <gtest/gtest.h>

namespace orbiq::observability::tracing {
namespace {

TEST(RPCAttributesTest, NameAndAttributesFromTheMethodPath) {
  struct Case {
    const char* method;
    const char* name;
    Attributes want;
  };
  // The last slash splits service from method: "/a/b/c" gives "a/b" and "c". An empty half is left
  // out, and without a leading or a second slash only rpc.system remains. The name drops just one
  // leading slash, so "//m" becomes "/m".
  const Case cases[] = {
      {"/pluginv2.Data/QueryData",
       "pluginv2.Data/QueryData",
       {{"rpc.system", "grpc"}, {"rpc.service", "pluginv2.Data"}, {"rpc.method", "QueryData"}}},
      {"/grpc.health.v1.Health/Check",
       "grpc.health.v1.Health/Check",
       {{"rpc.system", "grpc"}, {"rpc.service", "grpc.health.v1.Health"}, {"rpc.method", "Check"}}},
      {"/a/b/c", "a/b/c", {{"rpc.system", "grpc"}, {"rpc.service", "a/b"}, {"rpc.method", "c"}}},
      {"/svc/", "svc/", {{"rpc.system", "grpc"}, {"rpc.service", "svc"}}},
      {"//m", "/m", {{"rpc.system", "grpc"}, {"rpc.method", "m"}}},
      {"/noslash", "noslash", {{"rpc.system", "grpc"}}},
      {"no/leading", "no/leading", {{"rpc.system", "grpc"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(SpanNameOfMethod(c.method), c.name);
    EXPECT_EQ(RPCAttributes(c.method), c.want);
  }
}

TEST(RPCAttributesTest, PeerAttributesOnlyForHostPortPeers) {
  struct Case {
    const char* peer;
    Attributes want;
  };
  // Numeric addresses and host names use different keys, and IPv6 brackets are stripped. A
  // missing, non-numeric or out-of-range port (70000 is above 65535) drops the address too.
  const Case cases[] = {
      {"ipv4:127.0.0.1:50051",
       {{"net.sock.peer.addr", "127.0.0.1"}, {"net.sock.peer.port", 50051}}},
      {"ipv6:[::1]:443", {{"net.sock.peer.addr", "::1"}, {"net.sock.peer.port", 443}}},
      {"collector.example:4317", {{"net.peer.name", "collector.example"}, {"net.peer.port", 4317}}},
      {"unix:/tmp/plugin123", {}},
      {"unix:", {}},
      {"unix-abstract:name", {}},
      {"ipv6:::1", {}},
      {"ipv4:127.0.0.1", {}},
      {"ipv4:127.0.0.1:http", {}},
      {"ipv4:127.0.0.1:70000", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    EXPECT_EQ(PeerAttributes(c.peer), c.want);
  }
}

}  // namespace
}  // namespace orbiq::observability::tracing
