// Helpers shared by the readers and writers of FrameMeta and FieldConfig (not a public API):
// strict member readers over raw member texts, where JSON null leaves the target unchanged as
// the host's decoder does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_writer.h"
#include "core/result.h"
#include "core/time.h"

namespace orbiq::data::internal {

using RawField = std::optional<std::string_view>;

bool IsJsonNull(std::string_view raw);

core::Error ReadStringMember(RawField raw, std::string_view field, std::string& out);
core::Error ReadBoolMember(RawField raw, std::string_view field, bool& out);
core::Error ReadOptionalBoolMember(RawField raw, std::string_view field, std::optional<bool>& out);
core::Error ReadDoubleMember(RawField raw, std::string_view field, double& out);
core::Error ReadInt64Member(RawField raw, std::string_view field, int64_t& out);
core::Error ReadStringList(RawField raw, std::string_view field, std::vector<std::string>& out);
// Keeps the member's exact JSON text; null leaves `out` empty.
void ReadRawMember(RawField raw, std::string& out);
core::Error ReadTimeMember(RawField raw, std::string_view field, core::Time& out);

// RFC 3339 with nanoseconds, trailing zeros of the fraction dropped.
std::string FormatRFC3339Nano(const core::Time& t);

}  // namespace orbiq::data::internal
