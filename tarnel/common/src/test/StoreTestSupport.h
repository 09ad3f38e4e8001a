// The flash stores' tests: a power-cut flash with small regions, the
// regions' bytes to save and restore, and the loop that cuts the power at
// every write or erase of an operation.
#pragma once

#include "storage/test/FlashOptions.h"
#include "storage/test/PowerCutFlash.h"
#include "util/test/RecordingServices.h"

#include "platform/DeviceArena.h"
#include "storage/MemCfgTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tarnel::testing {

class StoreTest : public RecordingServicesFixture {
protected:
    explicit StoreTest(const FlashLayout& layout = FlashLayout()) : options_(makeFlashOptions(layout)), flash(*options_) {}

    const MemCfgTableEntry& entry(std::uint32_t type) {
        return *static_cast<const MemCfgTableEntry*>(flash.getNextEntry(type, nullptr));
    }
    std::uint8_t* at(std::uint32_t address) {
        return static_cast<std::uint8_t*>(platform::DeviceArena::global().toPointer(address));
    }
    std::string regionBytes(std::uint32_t type) {
        const MemCfgTableEntry& e = entry(type);
        std::uint32_t last = type == kMctPasswordSector ? e.firstAddress() + 8191 : e.lastAddress();
        return std::string(reinterpret_cast<const char*>(at(e.firstAddress())), last - e.firstAddress() + 1);
    }
    void restoreRegion(std::uint32_t type, const std::string& bytes) {
        std::copy(bytes.begin(), bytes.end(), at(entry(type).firstAddress()));
    }

    // How many seeds each cut point is tried with: TARNEL_POWER_CUT_SEEDS,
    // else 3.
    static int seeds() {
        const char* text = std::getenv("TARNEL_POWER_CUT_SEEDS");
        int value = text != nullptr ? std::atoi(text) : 0;
        return value > 0 ? value : 3;
    }

    // For every k and seed: restore the region to `before`, `prepare` the
    // service, cut the power at the k-th write or erase of `operation`,
    // `restart` the service over the flash as it was left and `check` it
    // (told whether the operation had completed). Ends once an operation
    // runs through without reaching its k-th flash change; returns the
    // number of cut points tried.
    int cutEverywhere(std::uint32_t type, const std::string& before, const std::function<void()>& prepare,
                      const std::function<void()>& operation, const std::function<void()>& restart,
                      const std::function<void(bool completed)>& check) {
        int points = 0;
        for (std::uint64_t k = 1;; ++k) {
            bool reached = false;
            for (int seed = 1; seed <= seeds(); ++seed) {
                SCOPED_TRACE("cut at flash change " + std::to_string(k) + ", seed " + std::to_string(seed));
                flash.disarm();
                restoreRegion(type, before);
                prepare();
                flash.arm(k, static_cast<std::uint32_t>(k * 7919 + seed));
                bool completed = true;
                try {
                    operation();
                } catch (const PowerCut&) {
                    completed = false;
                }
                reached = reached || flash.wasCut();
                flash.disarm();
                restart();
                check(completed);
                if (::testing::Test::HasFatalFailure()) {
                    return points;
                }
            }
            if (!reached) {
                return points;
            }
            ++points;
        }
    }

    std::shared_ptr<OptionSet> options_;
    PowerCutFlash flash;
};

} // namespace tarnel::testing
