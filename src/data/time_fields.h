// Time fields from the text or numbers a driver hands over: before a time-series result is
// classified, a field named "time" (any letter case) that holds text or numbers becomes a
// nullable time field, read by TimeValueReader. Runs on the calling task, on a frame it owns.
#pragma once

#include "core/time_zone.h"
#include "data/frame.h"

namespace orbiq::data {

// Converts, in place, every field of `frame` named "time" (letter case ignored) whose type is
// text or a number (plain or nullable) into a nullable time field with the same name, labels and
// configuration; nulls stay null, and wall times without an offset are read in `zone`. When any
// non-null value of such a field is neither a time nor an epoch number, that field stays as it
// is and the frame gets the warning notice
//   column "<name>" was not read as time: the value <value> is neither a date and time nor Unix
//   epoch seconds or milliseconds
// (on one line; <value> is the first value that failed, text quoted and cut after 64 bytes).
// A value read as a time outside what a frame's nanosecond times hold (about 1677 to 2262, see
// core::FitsUnixNanos) becomes null, and the frame gets data::NullConversionNotice for their
// count.
// Fields of other types, time fields among them, are left alone. Nothing fails.
void ConvertTimeFields(Frame& frame, const core::TimeZone& zone);

}  // namespace orbiq::data
