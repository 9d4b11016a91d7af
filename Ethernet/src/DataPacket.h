// A discovery datagram: u16 id, u16 payload length (little-endian), then the payload.
#pragma once

#include <cstdint>
#include <vector>

class dataPacket
{
public:
    dataPacket(unsigned short id, unsigned short length, const unsigned char* payload);

    unsigned short m_wId;
    unsigned short m_wLength;
    unsigned int m_nSize; // length + 4
    std::vector<unsigned char> m_Bytes;
};
