/*
 * Folds, sorts and deduplicates the secrets once, so that Apply can walk a text left to right,
 * copy bytes that start no match unchanged, and take the first hit as the longest.
 */
#include "core/secret_mask.h"

#include <algorithm>

#include "core/strings.h"

namespace orbiq::core {

namespace {

// Must fold letters as ToLower does, or stored secrets stop matching.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool matchesAt(std::string_view text, size_t at, std::string_view lowerSecret) {
  // Needs at <= text.size(), or the subtraction wraps round.
  if (text.size() - at < lowerSecret.size()) return false;
  for (size_t i = 0; i < lowerSecret.size(); ++i) {
    if (lower(text[at + i]) != lowerSecret[i]) return false;
  }
  return true;
}

}  // namespace

SecretMask::SecretMask(std::vector<std::string> secrets) {
  for (std::string& s : secrets) {
    if (!s.empty()) secrets_.push_back(ToLower(s));
  }
  std::sort(secrets_.begin(), secrets_.end(), [](const std::string& a, const std::string& b) {
    // The tie-break puts equal secrets side by side, as std::unique needs.
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  secrets_.erase(std::unique(secrets_.begin(), secrets_.end()), secrets_.end());
}

std::string SecretMask::Apply(std::string_view text) const {
  if (secrets_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto hit = std::find_if(secrets_.begin(), secrets_.end(),
                                  [&](const std::string& s) { return matchesAt(text, i, s); });
    if (hit == secrets_.end()) {
      out += text[i++];
      continue;
    }
    // A secret that overlaps the one found is hidden with it: masking the first alone would
    // show the rest of the second.
    size_t end = i + hit->size();
    // The bound grows as j runs, so chains are followed: with abcd and cdef, xabcdefy matches at 1
    // (end 5), then at 3 (end 7), leaving one mask between x and y.
    for (size_t j = i + 1; j < end; ++j) {
      for (const std::string& s : secrets_) {
        if (matchesAt(text, j, s)) {
          end = std::max(end, j + s.size());
          break;  // the longest at j
        }
      }
    }
    out += kMask;
    i = end;
  }
  return out;
}

}  // namespace orbiq::core
