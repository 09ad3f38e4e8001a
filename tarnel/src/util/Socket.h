// Socket helpers shared by the simulator's network modules.
//
// IPv4 addresses travel between these functions and their callers as 32-bit
// numbers in host byte order, the first dotted number in the most
// significant byte (192.168.0.1 is 0xC0A80001). The host's own address is
// the first interface that is up, is not a loopback and has an IPv4
// address; the DNS servers are the IPv4 "nameserver" entries of the host's
// resolver file, in file order. Failures give the address 0 and a warning in
// the log; nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel {

// The text of a window-library socket error code (wxSOCKET_NOERROR = 0 up to
// wxSOCKET_MEMERR = 9); "Unknown error." for any other value.
std::string socketErrorText(int code);

// The host's own IPv4 address, or 0 (with the warning "Error getting local IP
// address") when it has none.
std::uint32_t getLocalIpAddress();

// "a.b.c.d", the most significant byte first.
std::string ipv4AddressText(std::uint32_t address);

// Gives a window-library IPv4 address object (wxIPV4address) the dotted text
// of `address` as its host name; the object's answer is not used. A template
// so that only its callers need the window library's network classes.
template <typename Ipv4Address>
void formatIpv4Address(Ipv4Address& object, std::uint32_t address) {
    object.Hostname(ipv4AddressText(address).c_str());
}

// The resolver file the host uses.
inline constexpr std::string_view kHostResolverFile = "/etc/resolv.conf";

// The IPv4 name servers listed in a resolver file's text: lines of the form
// "nameserver <dotted address>" (leading blanks allowed; lines starting with
// '#' or ';' and entries that are not IPv4 addresses are skipped).
std::vector<std::uint32_t> parseDnsServers(std::string_view resolverText);

// The address of DNS server `index` (0 the first) of `resolverFile`, or 0 when
// the list is shorter. A file that cannot be read gives 0 with the warning
// "Call to GetNetworkParams failed. Return Value: %08x" (the host's error
// number).
std::uint32_t getDnsServerAddress(int index, const std::string& resolverFile = std::string(kHostResolverFile));

} // namespace tarnel
