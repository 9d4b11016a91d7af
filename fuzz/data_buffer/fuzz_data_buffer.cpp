// Fuzz target for the stored forms of data_buffer_t: the input is read as a stream form (u32 length + bytes),
// whatever that yields is uncompressed as a compressed form (u32 size + zlib stream), and the raw input is also
// uncompressed directly, owned and attached. Every form that reads back must write out identically, and a
// refused form must leave the buffer as it was.
#include "libkesp/BinString.h"
#include "libkesp/bindata.h"
#include "libkesp/data_buffer_t.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
void Check(bool condition)
{
    if (!condition)
        abort();
}

std::vector<unsigned char> Bytes(const data_buffer_t& b)
{
    return std::vector<unsigned char>(b.get_buffer(), b.get_buffer() + b.get_size());
}

// Uncompresses b in place; on success compressing again must give a form that comes back to the same bytes.
void UncompressAndRecompress(data_buffer_t& b)
{
    std::vector<unsigned char> before = Bytes(b);
    if (b.uncompress() != 0)
    {
        Check(Bytes(b) == before);
        return;
    }
    std::vector<unsigned char> plain = Bytes(b);
    data_buffer_t again(b);
    Check(again.compress() == 0);
    Check(again.uncompress() == 0);
    Check(Bytes(again) == plain);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);

    // Stream form.
    {
        std::istringstream in(input);
        data_buffer_t b;
        int rc = b.read_from_stream(in);
        Check(rc == 0 || rc == 1 || rc == 2);
        if (rc == 0)
        {
            std::ostringstream out;
            b.write_to_stream(out);
            Check(input.compare(0, out.str().size(), out.str()) == 0);
            UncompressAndRecompress(b);
        }
        else
        {
            Check(b.get_size() == 0);
        }
    }

    // Compressed form, owned and attached.
    if (size <= 0x7fffffff)
    {
        data_buffer_t owned;
        if (owned.create(int(size)))
            memcpy(owned.get_buffer(), data, size);
        UncompressAndRecompress(owned);

        std::vector<unsigned char> copy(data, data + size);
        data_buffer_t attached;
        attached.set(copy.data(), int(copy.size()));
        UncompressAndRecompress(attached);
        Check(size == 0 || std::memcmp(copy.data(), data, size) == 0); // outside memory is only read
    }

    // Letter encodings of the input, both ways.
    {
        data_buffer_t decoded = decode_bindata(input);
        Check(decoded.get_size() == int(size / 2));
        std::string encoded = encode_bindata(decoded);
        Check(Bytes(decode_bindata(encoded)) == Bytes(decoded));
        std::string text(input.c_str()); // up to the first zero byte
        CBinString fromText(text.c_str());
        Check(fromText.GetCount() == int(text.size() / 2));
        CBinString fromBytes(data, int(size > 4096 ? 4096 : size));
        Check(std::strlen(fromBytes.GetText()) == 2 * size_t(fromBytes.GetCount()));
    }
    return 0;
}
