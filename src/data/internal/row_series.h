// RowSeries: the series of every long row while widening. Results usually repeat one pattern in
// every wide row (each time has the same series in the same order); then only that pattern is
// kept and the second pass walks the long rows as a plain transpose. Once a row breaks the
// pattern the list of every row's series is written out and kept from there on. Internal to
// data/; one instance per conversion, no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orbiq::data {

class RowSeries {
 public:
  explicit RowSeries(size_t rows) : rows_(rows) {}

  // Long row r, the first of wide row w > 0.
  void BeginWideRow(size_t w, size_t r) {
    if (list_ == nullptr && r != w * pattern_.size()) writeList(r);
    wideRowStart_.push_back(r);
  }
  // Long row r has series s. Rows are recorded in order, each after its BeginWideRow.
  void Record(size_t r, uint32_t s) {
    if (list_ == nullptr) {
      const size_t w = wideRowStart_.size() - 1;
      if (w == 0) {
        pattern_.push_back(s);
        return;
      }
      const size_t j = r - wideRowStart_[w];
      if (j < pattern_.size() && pattern_[j] == s) return;
      writeList(r);
    }
    list_[r] = s;
  }
  // After the last row: a last wide row shorter than the pattern ends it too.
  void Finish() {
    if (list_ == nullptr && rows_ != wideRowStart_.size() * pattern_.size()) writeList(rows_);
    wideRowStart_.push_back(rows_);
  }

  // The pattern that every wide row repeats, or null when rows do not follow one.
  const std::vector<uint32_t>* Pattern() const { return list_ == nullptr ? &pattern_ : nullptr; }
  // Without a pattern: the series of every long row, and where each wide row's rows begin (one
  // entry per wide row, then the row count).
  const uint32_t* List() const { return list_.get(); }
  const std::vector<size_t>& WideRowStarts() const { return wideRowStart_; }

 private:
  // The rows before `upTo` followed the pattern; they are written out.
  void writeList(size_t upTo) {
    list_ = std::make_unique_for_overwrite<uint32_t[]>(rows_);  // every entry is written
    for (size_t r = 0; r < upTo; ++r) list_[r] = pattern_[r % pattern_.size()];
  }

  size_t rows_;
  std::vector<uint32_t> pattern_;
  std::unique_ptr<uint32_t[]> list_;
  std::vector<size_t> wideRowStart_{0};
};

}  // namespace orbiq::data
