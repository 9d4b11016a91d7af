// Letter encoding of a byte buffer (see bindata.h).
#include "libkesp/bindata.h"

// Writes each byte as two letters from 'b' to 'q', low four bits first, and turns such text back
// into bytes. The byte 0x1F becomes "qc": 15 gives 'q' and 1 gives 'c'.
std::string encode_bindata(const data_buffer_t& buffer)
{
    std::string text;
    const unsigned char* bytes = buffer.get_buffer();
    int n = buffer.get_size();
    text.reserve(size_t(n > 0 ? n : 0) * 2);
    for (int i = 0; i < n; ++i)
    {
        text.push_back(char('b' + (bytes[i] & 15)));
        text.push_back(char('b' + (bytes[i] >> 4)));
    }
    return text;
}

data_buffer_t decode_bindata(const std::string& text)
{
    // Halving rounds down, so an odd last letter is ignored: five letters give two bytes.
    data_buffer_t buffer(static_cast<unsigned long>(text.size() / 2));
    unsigned char* bytes = buffer.get_buffer();
    // Bounded by the buffer's own size, which is 0 if its memory could not be had; nothing is
    // written then.
    for (int i = 0; i < buffer.get_size(); ++i)
    {
        unsigned low = static_cast<unsigned char>(text[size_t(2 * i)]) - unsigned('b');
        unsigned high = static_cast<unsigned char>(text[size_t(2 * i + 1)]) - unsigned('b');
        bytes[i] = static_cast<unsigned char>(low | (high << 4));
    }
    return buffer;
}
