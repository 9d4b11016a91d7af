// Runs a libFuzzer entry point without libFuzzer: every file of the corpus folders given on the
// command line, then a fixed, seeded series of mutations of them (bit flips, cuts, splices, random
// bytes), so the normal test run and the sanitizer run exercise the parser beyond the seeds.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 1; i < argc; ++i)
    {
        std::filesystem::path dir(argv[i]);
        if (!std::filesystem::exists(dir))
        {
            std::fprintf(stderr, "corpus folder %s not found\n", argv[i]);
            return 1;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    corpus.emplace_back();
    for (const auto& input : corpus)
        LLVMFuzzerTestOneInput(input.data(), input.size());

    std::mt19937 rng(12345);
#ifdef KORVA_REPLAY_ROUNDS
    const int rounds = KORVA_REPLAY_ROUNDS;
#else
    const int rounds = 20000;
#endif
    for (int r = 0; r < rounds; ++r)
    {
        std::vector<uint8_t> input = corpus[rng() % corpus.size()];
        switch (rng() % 5)
        {
        case 0: // flip a few bits
            for (int k = 0, n = 1 + rng() % 4; k < n && !input.empty(); ++k)
                input[rng() % input.size()] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1: // cut
            if (!input.empty())
                input.resize(rng() % input.size());
            break;
        case 2: // overwrite bytes with extreme values
            for (int k = 0, n = 1 + rng() % 4; k < n && !input.empty(); ++k)
                input[rng() % input.size()] = (rng() & 1) ? 0xff : 0x00;
            break;
        case 3: { // splice two entries
            const auto& other = corpus[rng() % corpus.size()];
            size_t keep = input.empty() ? 0 : rng() % input.size();
            input.resize(keep);
            size_t from = other.empty() ? 0 : rng() % other.size();
            input.insert(input.end(), other.begin() + from, other.end());
            break;
        }
        default: // random bytes
            input.resize(rng() % 256);
            for (auto& b : input)
                b = uint8_t(rng());
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("replayed %zu corpus inputs and %d mutations\n", corpus.size(), rounds);
    return 0;
}
