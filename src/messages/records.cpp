// Record initialisation and the release of record arrays the center filled.
#include "messages/records.h"

#include <cstdlib>

namespace qv {

void InitRecord(MsgRecord& record) { record = MsgRecord(); }

void ClearRecordArray(MsgRecordArray& array) noexcept {
  if (array.records != nullptr) {
    for (int32_t i = 0; i < array.count; ++i) array.records[i].~MsgRecord();
    std::free(array.records);
  }
  array.records = nullptr;
  array.count = 0;
  array.capacity = 0;
}

}  // namespace qv
