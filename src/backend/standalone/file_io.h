// The file access of standalone mode: whole small files read and written, failures as errors
// that name the call and the path ("open dist/standalone.txt: Permission denied"). A written
// file gets mode 0600 and replaces the old one in one rename, so a reader sees the old content
// or the new, never a part. Plain functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orbiq::backend::standalone {

// "<what>: <strerror>", with the permission trait for EACCES and EPERM.
core::Error SystemError(std::string_view what, int errnum);

// The file's bytes; nullopt when it does not exist.
core::Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);
// The file's bytes; a missing file is an error like any other.
core::Result<std::string> ReadFile(const std::string& path);

// Writes `content` into a new temporary file beside `path` (mode 0600), flushes it to disk and
// renames it over `path`. On failure `path` is untouched and the temporary file is gone.
core::Error WriteFileAtomically(const std::string& path, std::string_view content);

// Deletes the file; one that does not exist is no failure.
core::Error RemoveFileIfExists(const std::string& path);

}  // namespace orbiq::backend::standalone
