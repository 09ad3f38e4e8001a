// CommonNvram: the Nvram interface over the device OS's record store
// (common/src/nvram). Construction rebuilds the store's index from the
// flash; each entry calls one operation of the store unchanged.
#pragma once

#include "api/ServicesInterfaces.h"

namespace tarnel {

class CommonNvram : public Implementation<CommonNvram, Nvram> {
public:
    explicit CommonNvram(OptionSet& options);

    std::uint16_t nvGetRecordCopy(std::uint32_t recordType, std::uint16_t recordId, void* buffer,
                                  std::uint32_t bufferLength) override;
    std::uint16_t nvGetRecordPtr(std::uint32_t recordType, std::uint16_t recordId, void** pointer) override;
    std::uint32_t nvUpdateRecord(std::uint32_t recordType, std::uint16_t recordId, void* data,
                                 std::uint16_t dataLength) override;
    std::uint32_t nvDeleteRecord(std::uint32_t recordType, std::uint16_t recordId) override;
    std::uint32_t nvDeleteNonKOVRecords() override;
};

} // namespace tarnel
