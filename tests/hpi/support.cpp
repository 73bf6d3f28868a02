// Helpers of the HPI tests.
#include "tests/hpi/support.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <stdexcept>

namespace mosaico::hpi::test {

// Supplies the HPI tests with file access, repeatable content, a checksum and hand-built archive
// bytes. ReadAll and WriteAll throw on failure, so a broken set-up does not pass for a test
// result. SHA-256 is worked out here on its own, apart from the archive code it is used to check.
// GetU32 and SetU32 handle little-endian fields, and SharedRecordArchive uses SetU32 with
// MixedContent to lay out an archive without the writer.
Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. A stream that failed to open stays failed through the write, so
// the one check after it covers both.
void WriteAll(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::filesystem::path DataPath(const std::string& name) {
    return std::filesystem::path(MOSAICO_TESTDATA_DIR) / "hpi" / name;
}

// Pads a copy of the message to whole 64-byte blocks, then folds each block into the eight state
// words. Sums rely on unsigned 32-bit wrap-around.
std::string Sha256Hex(const Bytes& bytes) {
    static constexpr std::array<std::uint32_t, 64> k = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    Bytes message = bytes;
    std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    // One 0x80 byte, zeros up to 56 bytes past a block boundary, then the 8-byte bit length,
    // highest byte first. Three bytes of input fill one block; 56 bytes no longer leave room for
    // the length and take two.
    message.push_back(0x80);
    while (message.size() % 64 != 56) message.push_back(0);
    for (int i = 7; i >= 0; --i) message.push_back(static_cast<std::uint8_t>(bits >> (i * 8)));
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::array<std::uint32_t, 64> w{};
        for (int i = 0; i < 16; ++i) {
            const std::uint8_t* p = message.data() + block + 4 * i;
            // Message words are big-endian, unlike the archive's fields. Widening before the shift
            // keeps a high byte out of the sign bit of an int.
            w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                   (std::uint32_t{p[2]} << 8) | p[3];
        }
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // The rounds work on a copy, because the state from before the block is added back
        // afterwards.
        auto v = h;
        for (int i = 0; i < 64; ++i) {
            std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
            std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
            std::uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
            std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
            std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            std::uint32_t t2 = s0 + maj;
            // The list is built from the old values before anything is assigned, so the eight
            // words move along together without a temporary.
            v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
        }
        for (int i = 0; i < 8; ++i) h[i] += v[i];
    }
    std::string hex;
    for (std::uint32_t word : h) {
        char part[9];
        // Leading zeros are kept, so the result is 64 digits for any input.
        std::snprintf(part, sizeof part, "%08x", word);
        hex += part;
    }
    return hex;
}

// Lowest byte first. The use of at turns an offset past the end into an exception instead of a
// stray read.
std::uint32_t GetU32(const Bytes& bytes, std::size_t offset) {
    return bytes.at(offset) | (std::uint32_t{bytes.at(offset + 1)} << 8) |
           (std::uint32_t{bytes.at(offset + 2)} << 16) |
           (std::uint32_t{bytes.at(offset + 3)} << 24);
}

// Overwrites four existing bytes and never grows the vector; an offset too near the end throws.
void SetU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// The generator's sequence is fixed by the C++ standard and is used without a library
// distribution, so a seed gives the same bytes on every platform. Adding, dropping or reordering a
// draw changes the content for each seed.
Bytes MixedContent(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        switch (random() % 4) {
            case 0: {  // a run
                std::size_t n = 1 + random() % 300;
                out.insert(out.end(), n, static_cast<std::uint8_t>(random()));
                break;
            }
            case 1: {  // a repeat of earlier bytes, near or far
                // Nothing to repeat yet, and the modulo below would divide by zero; the loop
                // simply draws again.
                if (out.empty()) break;
                std::size_t distance = 1 + random() % std::min<std::size_t>(out.size(), 6000);
                std::size_t n = 1 + random() % 40;
                // The source index moves on as the vector grows, so a repeat may overlap itself:
                // after "ab", distance 2 and length 5 append "ababa".
                for (std::size_t i = 0; i < n; ++i) out.push_back(out[out.size() - distance]);
                break;
            }
            default: {  // noise
                std::size_t n = 1 + random() % 60;
                for (std::size_t i = 0; i < n; ++i)
                    out.push_back(static_cast<std::uint8_t>(random()));
            }
        }
    }
    // The last piece may overshoot the size and is cut here.
    out.resize(size);
    return out;
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
}

// Lays out a 20-byte header, an 8-byte root block, 9 bytes per entry, 6 bytes per name, one 9-byte
// record and the data. For two files the names start at 46, the record at 58 and the data at 67.
// Bytes not set below stay zero.
Bytes SharedRecordArchive(std::uint32_t count, std::uint32_t size) {
    const std::size_t names = 28 + 9 * std::size_t{count};
    const std::size_t record = names + 6 * std::size_t{count};
    Bytes bytes(record + 9);
    SetU32(bytes, 0, 0x49504148);
    SetU32(bytes, 4, 0x10000);
    SetU32(bytes, 8, static_cast<std::uint32_t>(record + 9));
    SetU32(bytes, 16, 20);
    SetU32(bytes, 20, count);
    SetU32(bytes, 24, 28);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t name = names + 6 * std::size_t{i};
        SetU32(bytes, 28 + 9 * i, static_cast<std::uint32_t>(name));
        SetU32(bytes, 28 + 9 * i + 4, static_cast<std::uint32_t>(record));
        // Adding 100000 and dropping the first digit pads to five places: 7 becomes 100007, then
        // "00007". Names are distinct for up to 100000 files. The sixth byte of each slot stays
        // zero and ends the name.
        const std::string text = std::to_string(100000 + i % 100000).substr(1);
        std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(name));
    }
    SetU32(bytes, record, static_cast<std::uint32_t>(record + 9));
    SetU32(bytes, record + 4, size);  // stored
    const Bytes data = MixedContent(size, 7);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

void PatchStoredName(Bytes& bytes, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    // With the terminator included, a name that merely begins with the wanted text does not match.
    // The end of a longer name still would, and the first match is the one patched.
    const std::string stored = from + '\0';
    auto at = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
    ASSERT_NE(at, bytes.end()) << from;
    // Equal lengths leave the terminator and the offsets that follow it untouched.
    std::copy(to.begin(), to.end(), at);
}

}  // namespace mosaico::hpi::test
