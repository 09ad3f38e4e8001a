// Host network helpers: error texts, dotted addresses and the DNS servers of
// a given resolver file.
#include "util/Socket.h"

#include "../RecordingServices.h"
#include "../TemporaryFolder.h"

#include <wx/socket.h>
#include <wx/sckaddr.h>

#include <gtest/gtest.h>

namespace tarnel {
namespace {

using testing::RecordingServicesFixture;

struct ErrorTextCase {
    int code;
    const char* text;
};

// The last two rows use bare numbers, one above and one below the named codes, and pin the
// fallback text for a code that has no text of its own.
constexpr ErrorTextCase kErrorTexts[] = {
    {wxSOCKET_NOERROR, "No error happened."},
    {wxSOCKET_INVOP, "Invalid operation."},
    {wxSOCKET_IOERR, "Input/output error."},
    {wxSOCKET_INVADDR, "Invalid address passed to wxSocket."},
    {wxSOCKET_INVSOCK, "Invalid socket (uninitialized)."},
    {wxSOCKET_NOHOST, "No corresponding host."},
    {wxSOCKET_INVPORT, "Invalid port."},
    {wxSOCKET_WOULDBLOCK, "The socket is non-blocking and the operation would block."},
    {wxSOCKET_TIMEDOUT, "The timeout for this operation expired."},
    {wxSOCKET_MEMERR, "Memory exhausted."},
    {10, "Unknown error."},
    {-1, "Unknown error."},
};

TEST(SocketErrorText, GivesTheTextOfEveryWindowLibraryCode) {
    for (const ErrorTextCase& c : kErrorTexts)
        EXPECT_EQ(socketErrorText(c.code), c.text) << c.code;
}

TEST(Ipv4Address, DottedTextHasTheMostSignificantByteFirst) {
    // The bytes C0, A8, 00 and 01 read from the top down as 192, 168, 0 and 1; the next two lines
    // cover both ends of the range.
    EXPECT_EQ(ipv4AddressText(0xC0A80001u), "192.168.0.1");
    EXPECT_EQ(ipv4AddressText(0u), "0.0.0.0");
    EXPECT_EQ(ipv4AddressText(0xFFFFFFFFu), "255.255.255.255");
}

TEST(Ipv4Address, SetsTheWindowLibraryObjectsHostName) {
    wxIPV4address object;
    formatIpv4Address(object, 0xC0A80001u);
    EXPECT_EQ(object.IPAddress(), "192.168.0.1");
}

struct ResolverCase {
    const char* name;
    const char* text;
    std::vector<std::uint32_t> servers;
};

// The rows also fix smaller rules: leading blanks, a tab separator and a trailing remark are
// accepted, an octet of 300 drops only its own line, and a last line without a newline still
// counts.
const ResolverCase kResolverFiles[] = {
    {"two servers", "nameserver 10.0.0.1\nnameserver 192.168.0.53\n", {0x0A000001u, 0xC0A80035u}},
    {"comments and other keywords",
     "# nameserver 1.1.1.1\n; nameserver 2.2.2.2\nsearch example.org\noptions ndots:2\n"
     "  nameserver\t8.8.8.8  # primary\n",
     {0x08080808u}},
    {"IPv6 and bad entries skipped", "nameserver ::1\nnameserver 300.1.1.1\nnameserver\nnameserver 9.9.9.9",
     {0x09090909u}},
    {"empty", "", {}},
    {"keyword must match whole", "nameservers 1.2.3.4\nNAMESERVER 1.2.3.4\n", {}},
};

TEST(DnsServers, ParsesTheNameServersOfAResolverFile) {
    for (const ResolverCase& c : kResolverFiles)
        EXPECT_EQ(parseDnsServers(c.text), c.servers) << c.name;
}

class DnsServerFile : public RecordingServicesFixture {
protected:
    // Must stay declared before path_, whose initializer writes through it: members are
    // initialized in declaration order.
    testing::TemporaryFolder folder_{"tarnel-resolv-"};
    std::string path_ = folder_.write("resolv.conf", "nameserver 10.0.0.1\nnameserver 10.0.0.2\n");
};

TEST_F(DnsServerFile, GivesTheServerAtEachIndexAndZeroPastTheEndWithoutWarning) {
    EXPECT_EQ(getDnsServerAddress(0, path_), 0x0A000001u);
    EXPECT_EQ(getDnsServerAddress(1, path_), 0x0A000002u);
    EXPECT_EQ(getDnsServerAddress(2, path_), 0u);
    EXPECT_EQ(getDnsServerAddress(-1, path_), 0u);
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(DnsServerFile, UnreadableResolverFileGivesZeroWithAWarning) {
    EXPECT_EQ(getDnsServerAddress(0, path_ + ".missing"), 0u);
    auto entries = log.entries();
    // Stops the test here unless there is exactly one entry, as entries[0] below would otherwise
    // be out of range.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, 1);
    // A search limited to position 0 is a prefix test, leaving the value after the colon
    // unchecked.
    EXPECT_EQ(entries[0].text.rfind("Call to GetNetworkParams failed. Return Value: ", 0), 0u);
}

TEST_F(DnsServerFile, LocalAddressIsNotALoopbackAddress) {
    std::uint32_t address = getLocalIpAddress();
    // The result depends on the host, so both outcomes pass: zero with one logged error, or an
    // address with an empty log.
    if (address == 0) {
        EXPECT_EQ(log.count("Error getting local IP address"), 1u);
    } else {
        EXPECT_NE(address >> 24, 127u);
        EXPECT_TRUE(log.entries().empty());
    }
}

} // namespace
} // namespace tarnel
