// Fuzzes the host user-agent parser. Parsing must never crash, and whatever parses must print
// back as exactly the text it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/convert/user_agent_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = orbiq::backend::convert::ParseUserAgent(text);
  if (parsed.ok() && parsed->String() != text) std::abort();
  if (!parsed.ok() && parsed.error().message() != "invalid user agent format") std::abort();
  return 0;
}
