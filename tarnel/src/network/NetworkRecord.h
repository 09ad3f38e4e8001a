// NetworkRecord: the available-networks record of the simulated network
// (716 bytes, little-endian) and, for CDMA, the home-system table, built
// from the configured network definitions.
//
// A definition is a text of comma-separated "key:value" items; the value of
// a key is the text after the first "key:" up to the next comma (empty when
// the key does not occur). GPRS keys: "name", "mnc", "mcc", "mcc-initials",
// "lac"; CDMA keys: "name", "sid", "nid". Numbers are read with
// parseNumber, decimal or 0x-hexadecimal, and their low 16 bits kept; names
// are cut to 27 characters and initials to 3. A definition without a key
// takes the defaults: the name "GPRS Test Network <n>" or "CDMA Test
// Network <n>" (n its position among the accepted ones), the next MNC (or
// SID) of a counter that starts at 0x666 (0x22E0) and moves on whenever a
// definition's MNC (SID) equals it, MCC 0x666, LAC 0, NID 0xFFFF.
//
// GPRS and 802.11 layout: the current index at 0, the count at 4, network
// 0's MCC at 8, then sixteen 44-byte entries from 12 (MNC, MCC, LAC, 0, 4
// bytes of initials, 28 bytes of name, flags: bit 0 the current network,
// bit 2 network 0). CDMA: the first SID at 0 and 2 and the first name at 4.
// iDEN: 1911, 1910, 1911, 1910 and "iDEN Test Network". The record holds
// at most 16 GPRS networks and the table 20 CDMA ones; add refuses more.
#pragma once

#include "RadioRecords.h"
#include "RadioTypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnel {

class NetworkRecord {
public:
    static constexpr std::size_t kMaxGprsNetworks = 16;
    static constexpr std::size_t kMaxCdmaNetworks = radio::kHomeSystemCount;
    static constexpr std::size_t kNameLength = 27;
    static constexpr std::size_t kInitialsLength = 3;

    enum class Added { Accepted, Full };

    // The value of `key` in a definition.
    static std::string value(const std::string& definition, const std::string& key);

    // Parses and stores one definition; throws BadNumberException when a
    // number does not parse (nothing is stored then). Logs the network at
    // information level.
    Added addGprs(const std::string& definition);
    Added addCdma(const std::string& definition);
    // After the definitions: marks network 0 current (GPRS), or copies the
    // first SID and name to the record's head (CDMA).
    void finishGprs();
    void finishCdma();
    void fillIden();
    void fillWlan();

    // Makes the network of this MNC and MCC current (bit 0 of its flags,
    // cleared on the others); false when none matches, and the current
    // index stays.
    bool select(std::uint16_t mnc, std::uint16_t mcc);

    std::size_t count() const { return count_; }
    std::uint16_t u16At(std::size_t offset) const;
    std::uint32_t u32At(std::size_t offset) const;
    // The identifier of the current network for the network-status message.
    std::uint32_t networkIdentifier(std::uint8_t networkType) const;

    const std::array<std::uint8_t, radio::kAvailableNetworksSize>& bytes() const { return bytes_; }
    const std::array<std::uint8_t, radio::kHomeSystemsSize>& homeSystems() const { return homeSystems_; }
    const std::vector<std::string>& cdmaNames() const { return cdmaNames_; }

private:
    static constexpr std::size_t kEntriesOffset = 12;
    static constexpr std::size_t kEntrySize = 44;
    static std::size_t entry(std::size_t index) { return kEntriesOffset + index * kEntrySize; }
    void writeEntry(std::size_t index, std::uint16_t mnc, std::uint16_t mcc, std::uint16_t lac,
                    const std::string& initials, const std::string& name, std::uint32_t flags);

    std::array<std::uint8_t, radio::kAvailableNetworksSize> bytes_{};
    std::array<std::uint8_t, radio::kHomeSystemsSize> homeSystems_{};
    std::vector<std::string> cdmaNames_;
    std::size_t count_ = 0;
    std::uint16_t mncCounter_ = 0x666;
    std::uint16_t sidCounter_ = 0x22E0;
};

} // namespace tarnel
