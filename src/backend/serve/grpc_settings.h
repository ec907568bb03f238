// Message-size limits of the plugin's gRPC server. Plain data.
#pragma once

namespace orbiq::backend::serve {

// Largest message the server accepts unless MaxReceiveMsgSize says otherwise: 16 MiB.
inline constexpr int kDefaultMaxReceiveMsgSize = 16 * 1024 * 1024;

struct GRPCSettings {
  // Bytes; zero or negative means kDefaultMaxReceiveMsgSize.
  int MaxReceiveMsgSize = 0;
  // Bytes; zero or negative leaves the gRPC server's own limit (2147483647).
  int MaxSendMsgSize = 0;
};

}  // namespace orbiq::backend::serve
