// Just enough URL parsing for resource calls: the path (unescaped) and the raw query of a
// request URL or target, with the parse failures a standard URL reader reports (control
// characters, a missing scheme before ":", bad percent escapes). Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orbiq::backend::httpadapter {

struct ParsedURL {
  std::string Scheme;
  std::string Host;      // the authority, as written
  std::string Path;      // unescaped
  std::string RawPath;   // as written
  std::string RawQuery;  // as written, without "?"
  std::string Fragment;  // unescaped
};

// Errors read `parse "<url>": <reason>`.
core::Result<ParsedURL> ParseURL(std::string_view raw);

}  // namespace orbiq::backend::httpadapter
