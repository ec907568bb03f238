// JSON encoding of frames: a document {"schema":{...},"data":{...}} that splits a frame into
// its schema (names, types, labels, config, meta) and its data (values by column), so either
// part can travel alone. Values JSON cannot hold travel beside the values: NaN and infinities
// as "entities", sub-millisecond parts of times as "nanos". The writer only reads the frame;
// the reader fills the frame it is given. No shared state.
#pragma once

#include <string>
#include <string_view>

#include "core/json_writer.h"
#include "core/result.h"
#include "data/frame.h"

namespace orbiq::data {

// Which parts of a frame a document holds. Any other value includes neither ({}).
enum FrameInclude : int {
  FrameIncludeAll = 1,
  FrameIncludeDataOnly = 2,
  FrameIncludeSchemaOnly = 3,
};

// The document for `include`. Fails, writing nothing, on a row-count error of the frame.
core::Result<std::string> FrameToJSON(const Frame& frame, FrameInclude include);
// The same document written into a larger one at the writer's position. On error nothing has
// been written.
core::Error WriteFrameJSON(core::JsonWriter& w, const Frame& frame,
                           FrameInclude include = FrameIncludeAll);
// Schema and data.
core::Result<std::string> MarshalJSON(const Frame& frame);
// An array of documents with schema and data; a null frame fails with "frame can not be nil".
core::Result<std::string> MarshalJSON(const Frames& frames);

// Reads one document (keys in any order) into `frame`. On error the frame may be partly filled
// and is to be discarded.
core::Error UnmarshalJSON(std::string_view json, Frame& frame);
// Reads an array of documents and appends the frames in order; on error nothing is appended.
core::Error UnmarshalJSON(std::string_view json, Frames& frames);

}  // namespace orbiq::data
