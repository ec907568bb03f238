/*
 * Matches the whole text against one pattern and builds the record from its three captures.
 */
#include "backend/convert/user_agent_parser.h"

#include <re2/re2.h>

#include <string>

namespace orbiq::backend::convert {

core::Result<UserAgent> ParseUserAgent(std::string_view text) {
  // Static, so the pattern is compiled once, on the first call.
  static const re2::RE2 kPattern(
      R"(Orbiq/([0-9]+\.[0-9]+\.[0-9]+(?:-[a-zA-Z0-9]+)?) \(([a-zA-Z0-9]+); ([a-zA-Z0-9]+)\))");
  std::string version, os, arch;
  if (!re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), kPattern, &version, &os,
                           &arch)) {
    return core::NewError("invalid user agent format");
  }
  // The text names os before arch; the constructor takes arch first.
  return UserAgent(std::move(version), std::move(arch), std::move(os));
}

}  // namespace orbiq::backend::convert
