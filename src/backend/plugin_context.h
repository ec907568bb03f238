// Who and what a call is for: the plugin context and the instance settings records that every
// request carries by value. Plain data; the framework builds them per call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/time.h"

namespace orbiq::backend {

class OrbiqCfg;   // host configuration (host_config.h)
class UserAgent;  // the host's parsed user agent (user_agent.h)

struct User {
  std::string Login;
  std::string Name;
  std::string Email;
  std::string Role;
};

struct AppInstanceSettings {
  std::string JSONData;  // raw JSON
  std::unordered_map<std::string, std::string> DecryptedSecureJSONData;
  core::Time Updated;
};

struct DataSourceInstanceSettings {
  int64_t ID = 0;
  std::string UID;
  std::string Type;
  std::string Name;
  std::string URL;
  std::string User;
  std::string Database;
  bool BasicAuthEnabled = false;
  std::string BasicAuthUser;
  std::string JSONData;  // raw JSON, parsed by the plugin's settings reader
  // Secrets, already decrypted by the host. Never logged or put into error texts.
  std::unordered_map<std::string, std::string> DecryptedSecureJSONData;
  core::Time Updated;
};

struct PluginContext {
  int64_t OrgID = 0;
  std::string PluginID;
  std::string PluginVersion;
  // Qualified type names: the members share their types' names.
  std::shared_ptr<backend::User> User;
  std::shared_ptr<backend::AppInstanceSettings> AppInstanceSettings;
  std::shared_ptr<backend::DataSourceInstanceSettings> DataSourceInstanceSettings;
  std::shared_ptr<OrbiqCfg> OrbiqConfig;
  std::shared_ptr<backend::UserAgent> UserAgent;
};

}  // namespace orbiq::backend
