/*
 * Streams standard input or a file into one string.
 */
#include "core/read_input.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace orbiq::core {

Result<std::string> ReadInput(const std::string& path) {
  std::ostringstream out;
  if (path == "-") {
    out << std::cin.rdbuf();
    if (std::cin.bad()) return NewError("cannot read standard input");
    return out.str();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return NewError("cannot read " + path);
  // Inserting an empty buffer sets failbit on out, which goes unread, so an empty file gives "".
  out << in.rdbuf();
  return out.str();
}

}  // namespace orbiq::core
