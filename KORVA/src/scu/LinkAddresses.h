// Where an Ethernet SCU link finds its SCU and its packet-buffer box: values of the registry key
// "SOFTWARE\Quenlodyne\KORVA" (below the current user, through the compatibility layer's registry), with
// built-in private defaults when a value is absent or not usable.
//   ScuIpAddress  dotted IPv4 text of the SCU (an address given to ConnectDevice replaces it)
//   BoxIpAddress  dotted IPv4 text of the packet-buffer box
//   BoxPort       UDP port of the box's text protocol
//   ScuBasePort   base port of the SCU, for a caller of InitApi that gives none
#pragma once

#include <netrova/NetrovaTypes.h>

namespace scunet
{
constexpr const char* kLinkRegistryKey = "SOFTWARE\\Quenlodyne\\KORVA";
constexpr const char* kDefaultScuAddress = NETROVA_DEFAULT_SCU_ADDRESS;
constexpr const char* kDefaultBoxAddress = "192.168.100.101";
constexpr int kDefaultBoxPort = 7505;
constexpr int kDefaultScuBasePort = NETROVA_DEFAULT_BASE_PORT;
constexpr int kHighestScuBasePort = 0xFFFF - 6; // the SCU's ports run up to base + 6

struct SLinkAddresses
{
    char szScuAddress[16];
    char szBoxAddress[16];
    int nBoxPort;
    int nScuBasePort;
    // Where each address came from, for the messages that name it: the registry value or its built-in default.
    const char* pszScuOrigin;
    const char* pszBoxOrigin;
};

// The four values, each checked (an IPv4 address, a port 1..65535, a base port up to 65529); a value that fails keeps
// its default and is logged.
SLinkAddresses ReadLinkAddresses();
} // namespace scunet
