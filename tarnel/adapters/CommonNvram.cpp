/*
 * Offers the records of nvram_store by type and id, as a copy or by pointer. The store is shared
 * and not owned by the object, so a second construction would initialise the same store again.
 */
#include "CommonNvram.h"

#include "common/src/NvramStore.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::CommonNvram);

namespace tarnel {

CommonNvram::CommonNvram(OptionSet& /*options*/) {
    nvram_store::initialise();
}

std::uint16_t CommonNvram::nvGetRecordCopy(std::uint32_t recordType, std::uint16_t recordId, void* buffer,
                                           std::uint32_t bufferLength) {
    return nvram_store::getRecordCopy(recordType, recordId, buffer, bufferLength);
}

std::uint16_t CommonNvram::nvGetRecordPtr(std::uint32_t recordType, std::uint16_t recordId, void** pointer) {
    return nvram_store::getRecordPtr(recordType, recordId, pointer);
}

// The length is 16 bits wide, so one call can pass at most 65535 bytes, although nvGetRecordCopy
// accepts a 32-bit buffer length.
std::uint32_t CommonNvram::nvUpdateRecord(std::uint32_t recordType, std::uint16_t recordId, void* data,
                                          std::uint16_t dataLength) {
    return nvram_store::updateRecord(recordType, recordId, data, dataLength);
}

std::uint32_t CommonNvram::nvDeleteRecord(std::uint32_t recordType, std::uint16_t recordId) {
    return nvram_store::deleteRecord(recordType, recordId);
}

std::uint32_t CommonNvram::nvDeleteNonKOVRecords() {
    return nvram_store::deleteNonKovRecords();
}

} // namespace tarnel
