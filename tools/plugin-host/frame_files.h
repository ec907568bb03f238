// A query answer's frames kept as the Arrow IPC files the plugin sent, DIR/<refId>-<n>.arrow
// (n counts the query's frames from 0), for scripts and other Arrow readers. Writes files only;
// no shared state.
#pragma once

#include <string>

#include "core/error.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::pluginhost {

// "<refId>-<n>.arrow"
std::string FrameFileName(const std::string& refID, int index);

// Writes every frame's bytes as they arrived, creating `dir` when it is missing and replacing
// files of the same names. A refId that cannot name a file in `dir` (it holds "/" or NUL: the
// refIds come from the plugin) fails before anything is written.
core::Error WriteFrameFiles(const pluginv2::QueryDataResponse& response, const std::string& dir);

}  // namespace orbiq::pluginhost
