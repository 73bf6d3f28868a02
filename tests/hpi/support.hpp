// Helpers of the HPI tests: files, a scratch folder, SHA-256, little-endian fields.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace mosaico::hpi::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its content at the end.
using ScratchDir = mosaico::test::TempDir;

Bytes ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const Bytes& bytes);
Bytes ToBytes(const std::string& text);

// The project's copy of an HPI test archive (tests/data/hpi/NAME).
std::filesystem::path DataPath(const std::string& name);

// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(const Bytes& bytes);

std::uint32_t GetU32(const Bytes& bytes, std::size_t offset);
void SetU32(Bytes& bytes, std::size_t offset, std::uint32_t value);

// Deterministic test content: `size` bytes mixing runs, repeats and noise from `seed`.
Bytes MixedContent(std::size_t size, std::uint32_t seed);
// Deterministic incompressible bytes.
Bytes RandomBytes(std::size_t size, std::uint32_t seed);

// An archive whose root folder holds `count` files "00000", "00001", ... that all point at
// one stored record of `size` bytes of MixedContent(size, 7): `count` times `size` bytes to
// read from a file of little more than `size`.
Bytes SharedRecordArchive(std::uint32_t count, std::uint32_t size = 5000);

// `bytes` with the name `from`, stored in the archive's directory, changed in place into
// `to` (of the same length); fails the test when it is not there.
void PatchStoredName(Bytes& bytes, const std::string& from, const std::string& to);

}  // namespace mosaico::hpi::test
