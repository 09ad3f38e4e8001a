/*
 * Turns socket error codes into text, IPv4 numbers into dotted text, and host configuration into
 * IPv4 numbers. Addresses from the system arrive in network byte order and pass through ntohl
 * before they leave a function. getDnsServerAddress reads the resolver file, lets parseDnsServers
 * pick out the addresses and then indexes that list. No state is kept between calls.
 */
#include "Socket.h"

#include "LogPrint.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>

namespace tarnel {
namespace {

constexpr const char* kSource = "src/util/socket";

// Indexed by the window library's socket error code.
constexpr std::array<const char*, 10> kSocketErrorTexts = {
    "No error happened.",
    "Invalid operation.",
    "Input/output error.",
    "Invalid address passed to wxSocket.",
    "Invalid socket (uninitialized).",
    "No corresponding host.",
    "Invalid port.",
    "The socket is non-blocking and the operation would block.",
    "The timeout for this operation expired.",
    "Memory exhausted.",
};

} // namespace

std::string socketErrorText(int code) {
    // The last valid index is 9, so 10 and -1 both take the fallback text.
    if (code < 0 || static_cast<std::size_t>(code) >= kSocketErrorTexts.size())
        return "Unknown error.";
    return kSocketErrorTexts[static_cast<std::size_t>(code)];
}

std::uint32_t getLocalIpAddress() {
    ifaddrs* list = nullptr;
    std::uint32_t found = 0;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry != nullptr && found == 0; entry = entry->ifa_next) {
            // An interface entry may have a null ifa_addr, so this test must come before sa_family
            // is read.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
                continue;
            if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
                continue;
            sockaddr_in address {};
            std::memcpy(&address, entry->ifa_addr, sizeof address);
            found = ntohl(address.sin_addr.s_addr);
        }
        ::freeifaddrs(list);
    }
    if (found == 0)
        LogPrint(1, kSource, __LINE__, "Error getting local IP address");
    return found;
}

std::string ipv4AddressText(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                  (address >> 8) & 0xFFu, address & 0xFFu);
    return text;
}

std::vector<std::uint32_t> parseDnsServers(std::string_view resolverText) {
    std::vector<std::uint32_t> servers;
    std::istringstream lines {std::string(resolverText)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        std::string value;
        if (!(words >> keyword >> value) || keyword != "nameserver")
            continue;
        in_addr address {};
        // inet_pton gives 1 only for a full dotted IPv4 address, so an IPv6 entry such as ::1 is
        // passed over and takes up no index.
        if (::inet_pton(AF_INET, value.c_str(), &address) == 1)
            servers.push_back(ntohl(address.s_addr));
    }
    return servers;
}

std::uint32_t getDnsServerAddress(int index, const std::string& resolverFile) {
    std::ifstream file(resolverFile, std::ios::binary);
    if (!file) {
        LogPrint(1, kSource, __LINE__, "Call to GetNetworkParams failed. Return Value: %08x",
                 static_cast<unsigned>(errno));
        return 0;
    }
    std::ostringstream text;
    // An empty file only sets the fail bit of text here; the server list is then empty and the
    // result is 0.
    text << file.rdbuf();
    std::vector<std::uint32_t> servers = parseDnsServers(text.str());
    if (index < 0 || static_cast<std::size_t>(index) >= servers.size())
        return 0;
    return servers[static_cast<std::size_t>(index)];
}

} // namespace tarnel
