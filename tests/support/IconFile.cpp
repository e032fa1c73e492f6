#include "support/IconFile.h"

#include "platform/Raii.h"

#include <vector>

namespace
{
void Put16(std::vector<uint8_t>& out, unsigned value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}
} // namespace

uint32_t TestIconPixel(int x, int y)
{
    if (y == 0)
        return 0;
    return x < TestIconSize / 2 ? 0xFFFF0000u : 0x800000FFu;
}

bool WriteTestIcon(const std::wstring& path)
{
    constexpr int Size = TestIconSize;
    constexpr uint32_t MaskRowBytes = ((Size + 31) / 32) * 4;
    constexpr uint32_t ImageBytes = 40 + Size * Size * 4 + MaskRowBytes * Size;
    std::vector<uint8_t> file;
    // The directory: one image.
    Put16(file, 0);
    Put16(file, 1);
    Put16(file, 1);
    file.push_back(Size);
    file.push_back(Size);
    file.push_back(0);
    file.push_back(0);
    Put16(file, 1);
    Put16(file, 32);
    Put32(file, ImageBytes);
    Put32(file, 6 + 16);
    // The image: its header (twice the height, for the colours and the
    // mask), the colours bottom up, then the mask, all clear: the alpha
    // decides.
    Put32(file, 40);
    Put32(file, Size);
    Put32(file, Size * 2);
    Put16(file, 1);
    Put16(file, 32);
    for (int i = 0; i < 6; ++i)
        Put32(file, 0);
    for (int y = Size - 1; y >= 0; --y)
        for (int x = 0; x < Size; ++x)
            Put32(file, TestIconPixel(x, y));
    file.resize(file.size() + MaskRowBytes * Size, 0);

    const UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return handle &&
           WriteFile(handle.Get(), file.data(), static_cast<DWORD>(file.size()), &written,
                     nullptr) &&
           written == file.size();
}
