// Writes the demonstration firmware images BOOT.BIN, FS.BIN and MAIN.BIN into
// the folder named on the command line. The pedal's real firmware is not ours
// to ship, so the updater carries stand-ins: same kind of sizes (each fits its
// flash region, none a whole number of 4096-byte packets, so every image ends
// with a short packet), and bytes that look random, so that a test comparing
// the pedal's flash with the image notices a misplaced or repeated packet.
//
// The output depends on nothing but this file: the same bytes on every machine
// and every run. Plain C++17, no libraries.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct ImageSpec
{
    const char* fileName;
    const char* title;
    std::size_t size;
    std::uint64_t seed;
};

// Sizes against their regions: boot 200,000 of 262,144; FS 2,500,000 of
// 2,912,256; main 650,000 of 720,896.
const ImageSpec images[] = {
    { "BOOT.BIN", "BOOT", 200000, 0x426f6f7431ull },
    { "FS.BIN", "FS", 2500000, 0x4653303031ull },
    { "MAIN.BIN", "MAIN", 650000, 0x4d61696e31ull },
};

// splitmix64: a small, well-known generator with exactly specified output.
std::uint64_t nextRandom (std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::vector<unsigned char> makeImage (const ImageSpec& spec)
{
    std::vector<unsigned char> bytes (spec.size);

    std::uint64_t state = spec.seed;
    for (std::size_t i = 0; i < bytes.size(); i += 8)
    {
        auto word = nextRandom (state);
        for (std::size_t b = 0; b < 8 && i + b < bytes.size(); ++b, word >>= 8)
            bytes[i + b] = (unsigned char) (word & 0xff);
    }

    // A readable head, so that anyone dumping the pedal's flash sees at once
    // that a demonstration image went in.
    const std::string head = std::string ("PELVARO DEMONSTRATION IMAGE ") + spec.title + " - NOT PEDAL FIRMWARE\n";
    std::memcpy (bytes.data(), head.data(), head.size());
    return bytes;
}

bool writeFile (const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::FILE* file = std::fopen (path.c_str(), "wb");
    if (file == nullptr)
        return false;

    const bool written = std::fwrite (bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose (file) == 0 && written;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }

    const std::string folder = argv[1];

    for (const auto& spec : images)
    {
        const auto path = folder + "/" + spec.fileName;
        if (! writeFile (path, makeImage (spec)))
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf ("%s %zu bytes\n", path.c_str(), spec.size);
    }

    return 0;
}
