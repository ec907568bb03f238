// The host's user agent, parsed from its text ("Orbiq/<version> (<os>; <arch>)"). Plain value.
#pragma once

#include <string>
#include <utility>

namespace orbiq::backend {

class UserAgent {
 public:
  UserAgent() = default;
  UserAgent(std::string orbiqVersion, std::string arch, std::string os)
      : orbiqVersion_(std::move(orbiqVersion)), arch_(std::move(arch)), os_(std::move(os)) {}

  const std::string& OrbiqVersion() const { return orbiqVersion_; }
  const std::string& Arch() const { return arch_; }
  const std::string& OS() const { return os_; }
  // "Orbiq/" + version + " (" + os + "; " + arch + ")"
  std::string String() const { return "Orbiq/" + orbiqVersion_ + " (" + os_ + "; " + arch_ + ")"; }

 private:
  std::string orbiqVersion_;
  std::string arch_;
  std::string os_;
};

}  // namespace orbiq::backend
