#include "bench_tables.h"

#include <string_view>

#include "plugin/datasource_settings.h"
#include "plugin/driver_defaults.h"

namespace orbiq::bench {

std::string WithDriverDefaults(const std::string& base) {
  plugin::Settings settings;
  constexpr std::string_view kDriver = "Driver=";
  if (base.starts_with(kDriver)) {
    settings.Driver = base.substr(kDriver.size(), base.find(';') - kDriver.size());
  }
  // Attributes the base names already are left to it, as they are to a data source's settings.
  for (size_t at = base.find(';'); at != std::string::npos && at + 1 < base.size();) {
    const size_t end = base.find(';', at + 1);
    const std::string attribute = base.substr(at + 1, end - at - 1);
    if (const size_t eq = attribute.find('='); eq != std::string::npos) {
      settings.Settings.push_back({attribute.substr(0, eq), attribute.substr(eq + 1), false});
    }
    at = end;
  }
  return base + plugin::DriverDefaultAttributes(settings);
}

}  // namespace orbiq::bench
