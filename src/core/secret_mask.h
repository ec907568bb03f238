// SecretMask: hides known secret values in texts the program produces from others' texts (a
// driver's messages quote host names, databases and users as they were given), so that errors,
// notices, log lines and health messages never show a value that was configured as secret.
// Every occurrence of a secret, in any letter case, is hidden: each occurrence, or each run of
// occurrences that overlap one another, becomes one kMask. Immutable once made; one
// value serves any number of threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orbiq::core {

class SecretMask {
 public:
  // What a secret is replaced by.
  static constexpr std::string_view kMask = "********";

  SecretMask() = default;
  // Empty values are ignored; the others are matched longest first, so that a secret that
  // contains another is hidden whole.
  explicit SecretMask(std::vector<std::string> secrets);

  bool Empty() const { return secrets_.empty(); }
  std::string Apply(std::string_view text) const;

 private:
  std::vector<std::string> secrets_;  // lower-cased, longest first, no duplicates
};

}  // namespace orbiq::core
