// Arrow encoding of frames: every frame reaches the host as one self-contained Arrow IPC file.
// Schema metadata carries "meta", "name" and "refId"; each Arrow field carries "config",
// "labels" and "tstype" (the display type). MarshalArrow reads the frame only (safe on the same
// frame from several threads while nobody modifies it), MarshalArrowReleasing empties a frame
// that is given up; the reader builds a new frame.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "data/field_type.h"
#include "data/frame.h"

namespace orbiq::data {

// The display type shared by the Arrow "tstype" and the JSON "type": "number", "string",
// "boolean", "time", "other" (raw JSON) or "enum"; empty outside 1-30.
std::string_view DisplayType(FieldType t);

// The Arrow IPC file of one frame. Fails on a row-count error of the frame (absent field,
// different field lengths) and leaves the frame unchanged.
core::Result<std::string> MarshalArrow(const Frame& frame);
// MarshalArrow for a frame that is given up: each field is dropped from the frame as soon as
// its column is in the file, so that a large frame and its file are not both whole in memory.
// Afterwards the frame has no fields (name, refId and meta stay); on a failure it is unchanged.
// Only for a frame nobody else reads.
core::Result<std::string> MarshalArrowReleasing(Frame& frame);
// One file per frame, in order. A null frame fails with "frame can not be nil"; the first
// error of any frame is returned and no partial list.
core::Result<std::vector<std::string>> MarshalArrow(const Frames& frames);

// The frame of an Arrow IPC file as MarshalArrow writes it: name, refId and meta from the
// schema metadata, each field's type (the "tstype" "enum" marks enum fields), nullability,
// labels and config, and the rows of every record batch. Times come back in UTC (the file keeps
// instants only). Anything else, or malformed bytes, fails with a message that starts with
// "arrow reader: "; nothing outside `bytes` is read.
core::Result<std::shared_ptr<Frame>> UnmarshalArrow(std::string_view bytes);

}  // namespace orbiq::data
