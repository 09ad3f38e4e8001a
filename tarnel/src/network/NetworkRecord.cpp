/*
 * Turns textual network definitions into the byte record that describes the networks on offer.
 * GPRS entries go straight into the record and finishGprs then marks the first as current; CDMA
 * systems gather in side tables until finishCdma copies the first one over. The iDEN and WLAN
 * records are fixed. The layouts share the same bytes, so one object serves one network type, and
 * the finish step belongs after the last addition. Afterwards select moves the current mark and
 * networkIdentifier reads the codes back.
 */
#include "NetworkRecord.h"

#include "util/LogPrint.h"
#include "util/TextHelpers.h"

namespace tarnel {

namespace {

const char* const kSource = "src/network/NetworkRecord";
constexpr std::uint16_t kDefaultMcc = 0x666;
constexpr std::uint16_t kDefaultNid = 0xFFFF;
// Bits of an entry's flags word: 1 follows the current network as select moves it, while 4 stays
// with the first entry.
constexpr std::uint32_t kCurrentFlag = 1;
constexpr std::uint32_t kFirstNetworkFlag = 4;
constexpr std::size_t kInitialsCapacity = 4;
constexpr std::size_t kNameCapacity = 28;

// Offsets inside an entry.
constexpr std::size_t kMncAt = 0;
constexpr std::size_t kMccAt = 2;
constexpr std::size_t kLacAt = 4;
constexpr std::size_t kInitialsAt = 8;
constexpr std::size_t kNameAt = 12;
constexpr std::size_t kFlagsAt = 40;

constexpr std::uint16_t kIdenHigh = 1911;
constexpr std::uint16_t kIdenLow = 1910;

// Only the low 16 bits are kept, so 0x12345 becomes 0x2345.
std::uint16_t parse16(const std::string& text) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(parseNumber(text)) & 0xFFFF);
}

} // namespace

// Definitions are comma-separated key:value pairs, so a value cannot contain a comma. In
// "name:A,mnc:5" the marker "mnc:" is found at 7 and the value "5" starts at 11. A missing key and
// an empty value both give an empty string, which lets the callers keep their defaults.
std::string NetworkRecord::value(const std::string& definition, const std::string& key) {
    // The colon belongs to the marker so that a search for "mcc" does not stop at "mcc-initials:".
    const std::string marker = key + ":";
    const std::size_t at = definition.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + marker.size();
    const std::size_t end = definition.find(',', start);
    return definition.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

NetworkRecord::Added NetworkRecord::addGprs(const std::string& definition) {
    if (count_ >= kMaxGprsNetworks) {
        return Added::Full;
    }
    std::string name = "GPRS Test Network " + std::to_string(count_ + 1);
    std::uint16_t mnc = mncCounter_;
    std::uint16_t mcc = kDefaultMcc;
    std::uint16_t lac = 0;
    if (std::string text = value(definition, "name"); !text.empty()) {
        name = text.substr(0, kNameLength);
    }
    if (std::string text = value(definition, "mnc"); !text.empty()) {
        mnc = parse16(text);
    }
    // The counter moves on only when its number has been taken, by default or by an explicit
    // value. With the counter at 5, a definition with mnc 5 makes the next default 6, while one
    // with mnc 9 leaves it at 5.
    if (mnc == mncCounter_) {
        ++mncCounter_;
    }
    if (std::string text = value(definition, "mcc"); !text.empty()) {
        mcc = parse16(text);
    }
    const std::string initials = value(definition, "mcc-initials").substr(0, kInitialsLength);
    if (std::string text = value(definition, "lac"); !text.empty()) {
        lac = parse16(text);
    }
    LogPrint(0, kSource, __LINE__, "Available network: %s", name.c_str());
    LogPrint(0, kSource, __LINE__, "MNC: 0x%x, MCC: 0x%x, LAC: 0x%x", mnc, mcc, lac);
    // The flags start at 0 because the current network is not settled until finishGprs runs.
    writeEntry(count_, mnc, mcc, lac, initials, name, 0);
    ++count_;
    radio::RecordWriter(bytes_.data(), bytes_.size()).put32(4, static_cast<std::uint32_t>(count_));
    return Added::Accepted;
}

NetworkRecord::Added NetworkRecord::addCdma(const std::string& definition) {
    if (count_ >= kMaxCdmaNetworks) {
        return Added::Full;
    }
    std::string name = "CDMA Test Network " + std::to_string(count_ + 1);
    std::uint16_t sid = sidCounter_;
    std::uint16_t nid = kDefaultNid;
    if (std::string text = value(definition, "name"); !text.empty()) {
        name = text.substr(0, kNameLength);
    }
    if (std::string text = value(definition, "sid"); !text.empty()) {
        sid = parse16(text);
    }
    if (sid == sidCounter_) {
        ++sidCounter_;
    }
    if (std::string text = value(definition, "nid"); !text.empty()) {
        nid = parse16(text);
    }
    LogPrint(0, kSource, __LINE__, "Available network: %s", name.c_str());
    LogPrint(0, kSource, __LINE__, "SID: 0x%x, NID: 0x%x", sid, nid);
    radio::RecordWriter table(homeSystems_.data(), homeSystems_.size());
    // Each system takes four bytes, SID before NID, so the second one is written at offsets 4 and
    // 6.
    table.put16(count_ * 4, sid);
    table.put16(count_ * 4 + 2, nid);
    cdmaNames_.push_back(name);
    ++count_;
    return Added::Accepted;
}

void NetworkRecord::finishGprs() {
    radio::RecordWriter record(bytes_.data(), bytes_.size());
    // The bits are added to the stored flags, so an entry written with 0 ends up with 5.
    record.put32(entry(0) + kFlagsAt, u32At(entry(0) + kFlagsAt) | kFirstNetworkFlag | kCurrentFlag);
    record.put16(8, u16At(entry(0) + kMccAt));
    // Word 0 holds the index of the current entry, which select changes and networkIdentifier
    // follows.
    record.put32(0, 0);
}

void NetworkRecord::finishCdma() {
    radio::RecordWriter record(bytes_.data(), bytes_.size());
    const platform::ByteReader table(homeSystems_.data(), homeSystems_.size());
    const std::uint16_t sid = table.u16At(0).value_or(0);
    record.put16(0, sid);
    // networkIdentifier reads the SID for CDMA from this second copy.
    record.put16(2, sid);
    record.putText(4, cdmaNames_.empty() ? std::string() : cdmaNames_.front(), kNameCapacity);
}

void NetworkRecord::fillIden() {
    radio::RecordWriter record(bytes_.data(), bytes_.size());
    record.put16(0, kIdenHigh);
    record.put16(2, kIdenLow);
    // networkIdentifier uses this second pair, with the low code in the upper half: 1910 and 1911
    // give 0x07760777.
    record.put16(4, kIdenHigh);
    record.put16(6, kIdenLow);
    record.putText(8, "iDEN Test Network", kNameCapacity);
}

// WLAN borrows the GPRS layout with a single entry, so select and the default branch of
// networkIdentifier work on it unchanged.
void NetworkRecord::fillWlan() {
    radio::RecordWriter record(bytes_.data(), bytes_.size());
    record.put32(0, 0);
    record.put32(4, 1);
    record.put16(8, kDefaultMcc);
    writeEntry(0, kDefaultMcc, kDefaultMcc, 0, "", "802.11 Test Network 1", kFirstNetworkFlag | kCurrentFlag);
    count_ = 1;
}

bool NetworkRecord::select(std::uint16_t mnc, std::uint16_t mcc) {
    radio::RecordWriter record(bytes_.data(), bytes_.size());
    bool matched = false;
    for (std::size_t i = 0; i < count_ && i < kMaxGprsNetworks; ++i) {
        const std::uint32_t flags = u32At(entry(i) + kFlagsAt);
        if (u16At(entry(i) + kMccAt) == mcc && u16At(entry(i) + kMncAt) == mnc) {
            record.put32(0, static_cast<std::uint32_t>(i));
            record.put32(entry(i) + kFlagsAt, flags | kCurrentFlag);
            matched = true;
        } else {
            // Clearing just the current bit keeps the first-network mark: 5 becomes 4.
            record.put32(entry(i) + kFlagsAt, flags & ~kCurrentFlag);
        }
    }
    return matched;
}

// An offset outside the record reads as 0 instead of failing.
std::uint16_t NetworkRecord::u16At(std::size_t offset) const {
    return platform::ByteReader(bytes_.data(), bytes_.size()).u16At(offset).value_or(0);
}

std::uint32_t NetworkRecord::u32At(std::size_t offset) const {
    return platform::ByteReader(bytes_.data(), bytes_.size()).u32At(offset).value_or(0);
}

std::uint32_t NetworkRecord::networkIdentifier(std::uint8_t networkType) const {
    switch (networkType) {
    case radio::kCdma:
        return u16At(2);
    case radio::kIden:
        return static_cast<std::uint32_t>(u16At(6)) << 16 | u16At(4);
    default: {
        // The remainder keeps the index inside the table whatever word 0 holds. The MNC goes in
        // the upper half, so MNC 1 with MCC 0x666 gives 0x00010666.
        const std::size_t current = u32At(0) % kMaxGprsNetworks;
        return static_cast<std::uint32_t>(u16At(entry(current) + kMncAt)) << 16 | u16At(entry(current) + kMccAt);
    }
    }
}

void NetworkRecord::writeEntry(std::size_t index, std::uint16_t mnc, std::uint16_t mcc, std::uint16_t lac,
                               const std::string& initials, const std::string& name, std::uint32_t flags) {
    // An index past the table is dropped silently, which protects the bytes behind the last entry.
    if (index >= kMaxGprsNetworks) {
        return;
    }
    radio::RecordWriter record(bytes_.data(), bytes_.size());
    const std::size_t at = entry(index);
    record.put16(at + kMncAt, mnc);
    record.put16(at + kMccAt, mcc);
    record.put16(at + kLacAt, lac);
    record.putText(at + kInitialsAt, initials, kInitialsCapacity);
    record.putText(at + kNameAt, name, kNameCapacity);
    record.put32(at + kFlagsAt, flags);
}

} // namespace tarnel
