#pragma once

// A minimal PNG writer for screen pictures: 8-bit RGB, no interlace, the
// image data in stored (uncompressed) deflate blocks. Every PNG reader
// accepts it; the files are larger than compressed ones, which does not
// matter for a picture of a menu.

#include <cstdint>
#include <string>
#include <vector>

// rgb holds width * height pixels, 3 bytes each (red, green, blue), row by
// row from the top. False when the file cannot be written.
bool WritePng(const std::wstring& path, unsigned width, unsigned height,
              const std::vector<uint8_t>& rgb);

// The encoded file, for tests.
std::vector<uint8_t> EncodePng(unsigned width, unsigned height, const std::vector<uint8_t>& rgb);

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
