// The table of methods, the LZ77 and zlib chunk codecs and the two ciphers.
#include "hpi/codec.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include "hpi/cipher.hpp"
#include "tests/hpi/support.hpp"

namespace mosaico::hpi {
namespace {

using test::Bytes;

// Checks the codecs in two ways: content is compressed and decompressed again, and short
// hand-written streams pin down what the LZ77 decoder accepts and how it refuses the rest.
// Decoders get the exact output size from the caller and answer with a DecodeResult, so a size
// wrong by a single byte is an error and not a shorter result. The codec table is then checked to
// lead to matching encoder and decoder pairs, and the ciphers are compared with their formulas
// byte by byte.
DecodeResult DecodeLz77(const Bytes& in, Bytes& out, std::size_t size) {
    // Filled with 0xEE so that bytes the decoder leaves unwritten show up; a zeroed buffer would
    // hide them in the test that expects zeros.
    out.assign(size, 0xEE);
    return Lz77Decompress(in.data(), in.size(), out.data(), size);
}

// Data shaped to tempt an encoder into what the decoder cannot express: matches whose
// source sits at window index 0, distances of exactly 4096, lengths above 17.
Bytes WindowEdgeContent() {
    // One window's worth of random bytes, repeated 16 times to 65536 bytes: random data has hardly
    // a match of its own, so the useful ones lie exactly 4096 bytes back.
    Bytes period = test::RandomBytes(4096, 7);
    Bytes out;
    for (int i = 0; i < 16; ++i) out.insert(out.end(), period.begin(), period.end());
    // A run of 110 equal bytes across offset 4096, far longer than a single copy can cover.
    std::fill(out.begin() + 4090, out.begin() + 4200, 0x41);
    return out;
}

TEST(Lz77, RoundTripsEveryKindOfContent) {
    struct Case {
        const char* what;
        Bytes data;
    };
    // The last case repeats three bytes, so good matches have a distance of 3 and overlap the
    // bytes they are producing.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"zeros", Bytes(65536, 0)},
        {"random", test::RandomBytes(65536, 1)},
        {"mixed", test::MixedContent(65536, 2)},
        {"mixed odd size", test::MixedContent(40001, 3)},
        {"window edges", WindowEdgeContent()},
        {"short period",
         [] {
             Bytes b;
             for (int i = 0; i < 9000; ++i) b.push_back(static_cast<std::uint8_t>("abc"[i % 3]));
             return b;
         }()},
    };
    for (const Case& c : cases) {
        Bytes packed;
        Lz77Compress(c.data.data(), c.data.size(), packed);
        // The worst case is literals throughout: a tag byte for eight items, plus two bytes for
        // the end marker, which is an item too. For 65536 literals that is 65536 + 8193 + 2 =
        // 73731, one below the limit of 73732; for empty input it is 3 against 4.
        EXPECT_LE(packed.size(), c.data.size() + c.data.size() / 8 + 4) << c.what;
        Bytes out;
        ASSERT_EQ(DecodeLz77(packed, out, c.data.size()), DecodeResult::Ok) << c.what;
        EXPECT_EQ(out, c.data) << c.what;
    }
}

TEST(Lz77, CompressesRepetitiveData) {
    Bytes data = test::MixedContent(65536, 9);
    Bytes packed;
    Lz77Compress(data.data(), data.size(), packed);
    // The limit for 65536 bytes is 49152. A round trip alone would also pass with an encoder that
    // emits nothing but literals.
    EXPECT_LT(packed.size(), data.size() * 3 / 4);
}

TEST(Lz77, DecoderFollowsTheWindowRules) {
    // Tag 0b0100: literal 'a', literal 'b', then a copy from window index 1 (the 'a') of
    // 6 bytes, which overlaps what it writes; then the end marker.
    const Bytes overlapping = {0x0C, 'a', 'b', 0x14, 0x00, 0x00, 0x00};
    // Tag bits are taken lowest first: 0x0C gives two literals, then two copies. The pair 0x14
    // 0x00 is 0x0014 in little-endian order: the upper 12 bits are window index 1, the low four
    // bits are 4, and the length is 4 + 2 = 6. An index of 0 ends the stream.
    Bytes out;
    ASSERT_EQ(DecodeLz77(overlapping, out, 8), DecodeResult::Ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abababab");

    // A copy from the window before anything was written gives its zeros: window index
    // 0x101, 5 bytes, then the end marker.
    ASSERT_EQ(DecodeLz77({0x03, 0x13, 0x10, 0x00, 0x00}, out, 5), DecodeResult::Ok);
    // 0x13 0x10 reads as 0x1013: index 0x101, length 3 + 2 = 5. The zeros must have been written,
    // since the buffer started as 0xEE.
    EXPECT_EQ(out, Bytes(5, 0));
}

TEST(Lz77, DecoderRefusesDataThatDoesNotFitTheDeclaredSize) {
    struct Case {
        const char* what;
        Bytes data;
        std::size_t size;
        DecodeResult expected;
    };
    // TooLong and TooShort compare the output with the declared size, whether the stream ends by
    // its marker or by running out; Truncated is for a copy with one of its two bytes missing. In
    // the second case 0x001F asks for 17 bytes after one literal, 18 in all where 4 are declared.
    const std::vector<Case> cases = {
        {"more literals than declared", {0x00, 'a', 'b', 'c'}, 2, DecodeResult::TooLong},
        {"copy past the declared size", {0x02, 'a', 0x1F, 0x00}, 4, DecodeResult::TooLong},
        {"end marker too early", {0x02, 'a', 0x00, 0x00}, 3, DecodeResult::TooShort},
        {"data stops too early", {0x00, 'a'}, 3, DecodeResult::TooShort},
        {"copy cut in half", {0x02, 'a', 0x10}, 3, DecodeResult::Truncated},
        {"nothing at all", {}, 1, DecodeResult::TooShort},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(DecodeLz77(c.data, out, c.size), c.expected) << c.what;
    }
}

TEST(Zlib, RoundTripsAndRefusesWrongSizes) {
    Bytes data = test::MixedContent(65536, 4);
    for (int level : {0, 1, 6, 9, 12}) {
        Bytes packed;
        ZlibCompress(data.data(), data.size(), level, packed);
        Bytes out(data.size());
        ASSERT_EQ(ZlibDecompress(packed.data(), packed.size(), out.data(), out.size()),
                  DecodeResult::Ok)
            << level;
        EXPECT_EQ(out, data) << level;
    }
    Bytes packed;
    ZlibCompress(data.data(), data.size(), 6, packed);
    // One byte too small here and one too large below: the declared size has to match exactly in
    // both directions.
    Bytes small(data.size() - 1);
    EXPECT_EQ(ZlibDecompress(packed.data(), packed.size(), small.data(), small.size()),
              DecodeResult::TooLong);
    Bytes large(data.size() + 1);
    EXPECT_EQ(ZlibDecompress(packed.data(), packed.size(), large.data(), large.size()),
              DecodeResult::TooShort);
    Bytes out(data.size());
    // Which failure half a stream gives is left open; it just must not pass as Ok.
    EXPECT_NE(ZlibDecompress(packed.data(), packed.size() / 2, out.data(), out.size()),
              DecodeResult::Ok);
    // The low four bits of a zlib stream's first byte name the compression method, 8 for deflate;
    // flipping them gives 7.
    packed[0] ^= 0xFF;  // no zlib header
    EXPECT_EQ(ZlibDecompress(packed.data(), packed.size(), out.data(), out.size()),
              DecodeResult::BadData);
}

TEST(Codecs, TheTableKnowsEachMethodOnceAndNoOther) {
    struct Case {
        std::uint8_t number;
        Method method;
        const char* name;
        bool chunked;
    };
    const Bytes data = test::MixedContent(65536, 9);
    for (const Case& c :
         {Case{0, Method::Stored, "stored", false}, Case{1, Method::Lz77, "LZ77", true},
          Case{2, Method::Zlib, "zlib", true}}) {
        SCOPED_TRACE(c.name);
        const Codec* codec = FindCodec(c.number);
        ASSERT_NE(codec, nullptr);
        // Comparing pointers shows that lookup by raw number and by enum value reach the same
        // table entry.
        EXPECT_EQ(codec, FindCodec(c.method));
        EXPECT_EQ(codec->method, c.method);
        EXPECT_STREQ(codec->name, c.name);
        EXPECT_EQ(codec->chunked(), c.chunked);
        EXPECT_EQ(codec->encode != nullptr, c.chunked);
        // Stored has a null encode pointer, so the calls below would crash for it.
        if (!c.chunked) continue;
        // Each method's encoder is its own decoder's inverse, and no other's.
        Bytes packed;
        codec->encode(data.data(), data.size(), 6, packed);
        Bytes out(data.size());
        ASSERT_EQ(codec->decode(packed.data(), packed.size(), out.data(), out.size()),
                  DecodeResult::Ok);
        EXPECT_EQ(out, data);
        const Codec* other = FindCodec(c.method == Method::Lz77 ? Method::Zlib : Method::Lz77);
        // Comparing `out` alone would not do: it still holds the data from the decode above, so a
        // decoder that fails before writing would seem to have succeeded. Ok and equal content
        // must not come together.
        EXPECT_FALSE(other->decode(packed.data(), packed.size(), out.data(), out.size()) ==
                         DecodeResult::Ok &&
                     out == data);
    }
    // Together with the three cases above this covers the 256 values a method byte can take.
    for (int number = 3; number < 256; ++number)
        EXPECT_EQ(FindCodec(static_cast<std::uint8_t>(number)), nullptr) << number;
}

TEST(Ciphers, MatchTheFormulasAndUndoThemselves) {
    // Chunk cipher: stored = ((plain XOR i) + i) & 0xFF.
    Bytes plain = test::RandomBytes(600, 5);
    Bytes stored = plain;
    EncipherChunk(stored.data(), stored.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(stored[i], static_cast<std::uint8_t>((plain[i] ^ (i & 0xFF)) + (i & 0xFF)));
    }
    DecipherChunk(stored.data(), stored.size());
    EXPECT_EQ(stored, plain);

    // Whole-file cipher with header key 0x5A: K = ((H << 2) | (H >> 6)) & 0xFF = 0x69, the
    // header's 20 bytes untouched.
    FileCipher cipher(0x5A);
    // Zero input exposes the key stream itself: position 20 becomes 0x14 ^ 0x69 = 0x7D, and
    // position 256 wraps to 0x69.
    Bytes bytes(300, 0x00);
    cipher.apply(0, bytes.data(), bytes.size());
    for (std::size_t p = 0; p < bytes.size(); ++p) {
        ASSERT_EQ(bytes[p], p < 20 ? 0 : static_cast<std::uint8_t>((p & 0xFF) ^ 0x69)) << p;
    }
    cipher.apply(0, bytes.data(), bytes.size());
    EXPECT_EQ(bytes, Bytes(300, 0x00));
    // By the formula a key of 0 would still XOR bytes with their position, so "no cipher" has to
    // be a state of its own.
    EXPECT_FALSE(FileCipher(0).active());
}

}  // namespace
}  // namespace mosaico::hpi
