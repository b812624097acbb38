/*
 * Key-frame list of 12-byte entries, sized at first for 10000 entries.
 */
#include "UnitKeyRecordInfoList.h"

namespace qrv {

TKeyRecordInfoList::TKeyRecordInfoList() : TFixListMemory(sizeof(TKeyRecordInfo), 10000) {}

} // namespace qrv
