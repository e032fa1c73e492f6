#pragma once

// An icon file of the tests' own: one 16 by 16 image with alpha, whose
// pixels the tests know, written as the platform's .ico format has it.

#include <windows.h>

#include <cstdint>
#include <string>

inline constexpr int TestIconSize = 16;

// The image's pixel at (x, y) from the top left, as 0xAARRGGBB, not
// premultiplied: the top row is transparent, the rest of the left half
// opaque red, of the right half blue at half opacity (alpha 0x80).
uint32_t TestIconPixel(int x, int y);

// Writes the icon file to path; false when it cannot be written.
bool WriteTestIcon(const std::wstring& path);
