// Message records and the arrays in which the center hands them over.
#pragma once

#include "quenvar/center.h"

namespace qv {

// Every integer 0 but extraNum2, which is 1; every text empty.
void InitRecord(MsgRecord& record);

// Destroys the `count` records, frees the block (also one without a record) with the allocator
// both modules share, and leaves {nullptr, 0, 0}.
void ClearRecordArray(MsgRecordArray& array) noexcept;

// Owns an array the library passed to the center: cleared on every way out of the scope.
class RecordArrayGuard {
 public:
  RecordArrayGuard() = default;
  ~RecordArrayGuard() { ClearRecordArray(array_); }
  RecordArrayGuard(const RecordArrayGuard&) = delete;
  RecordArrayGuard& operator=(const RecordArrayGuard&) = delete;
  MsgRecordArray* get() { return &array_; }
  const MsgRecordArray& operator*() const { return array_; }

 private:
  MsgRecordArray array_{nullptr, 0, 0};
};

}  // namespace qv
