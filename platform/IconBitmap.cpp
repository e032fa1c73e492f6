#include "platform/IconBitmap.h"

#include <shlobj.h>

#include <climits>
#include <cstdint>
#include <cwchar>
#include <vector>

namespace
{
// Puts bitmap into dc for the object's life and the one before it back.
class SelectedBitmap
{
  public:
    SelectedBitmap(HDC deviceContext, HBITMAP bitmap) noexcept
        : dc(deviceContext), previous(SelectObject(deviceContext, bitmap))
    {
    }
    SelectedBitmap(const SelectedBitmap&) = delete;
    SelectedBitmap& operator=(const SelectedBitmap&) = delete;
    ~SelectedBitmap()
    {
        if (previous != nullptr && previous != HGDI_ERROR)
            SelectObject(dc, previous);
    }
    bool Selected() const noexcept { return previous != nullptr && previous != HGDI_ERROR; }

  private:
    HDC dc;
    HGDIOBJ previous;
};

BITMAPINFO TopDown32BitInfo(int width, int height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// A new top-down 32-bit DIB section and its pixels.
UniqueBitmap NewDib(int width, int height, uint32_t*& pixels) noexcept
{
    const BITMAPINFO info = TopDown32BitInfo(width, height);
    void* bits = nullptr;
    UniqueBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    pixels = static_cast<uint32_t*>(bits);
    if (pixels == nullptr)
        bitmap.Reset();
    return bitmap;
}

// The icon drawn as the platform draws it over a background of one grey
// (0 black, 255 white), into pixels. Throws std::bad_alloc when pixels
// cannot hold it; every GDI object it makes is released either way.
bool DrawOver(HICON icon, int width, int height, uint8_t background, std::vector<uint32_t>& pixels)
{
    uint32_t* bits = nullptr;
    const UniqueBitmap canvas = NewDib(width, height, bits);
    const UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
    if (!canvas || !dc)
        return false;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const uint32_t fill = background * 0x010101u;
    for (size_t i = 0; i < count; ++i)
        bits[i] = fill;
    {
        const SelectedBitmap selected(dc.Get(), canvas.Get());
        if (!selected.Selected() ||
            !DrawIconEx(dc.Get(), 0, 0, icon, width, height, 0, nullptr, DI_NORMAL))
            return false;
        GdiFlush();
    }
    pixels.assign(bits, bits + count);
    return true;
}

uint32_t Channel(uint32_t pixel, int shift)
{
    return (pixel >> shift) & 0xFF;
}
} // namespace

std::optional<IconLocation> ParseIconLocation(const wchar_t* text)
{
    if (text == nullptr)
        return std::nullopt;
    IconLocation location;
    const wchar_t* comma = wcsrchr(text, L',');
    location.file.assign(text, comma != nullptr ? static_cast<size_t>(comma - text) : wcslen(text));
    if (comma != nullptr)
    {
        const wchar_t* digits = comma + 1;
        while (*digits == L' ')
            ++digits;
        wchar_t* end = nullptr;
        const long long index = wcstoll(digits, &end, 10);
        while (end != nullptr && *end == L' ')
            ++end;
        if (end == digits || end == nullptr || *end != L'\0' || index < INT_MIN || index > INT_MAX)
            return std::nullopt;
        location.index = static_cast<int>(index);
    }
    std::wstring& file = location.file;
    while (!file.empty() && file.back() == L' ')
        file.pop_back();
    if (file.size() >= 2 && file.front() == L'"' && file.back() == L'"')
        file = file.substr(1, file.size() - 2);
    if (file.empty())
        return std::nullopt;
    return location;
}

UniqueIcon LoadIconAt(const IconLocation& location, int width, int height) noexcept
{
    if (width <= 0 || height <= 0 || width > 0xFFFF)
        return UniqueIcon();
    UniqueIcon icon;
    // The extraction's one size is that of the icon it picks; the drawing
    // fits it to the height.
    if (SHDefExtractIconW(location.file.c_str(), location.index, 0, icon.Put(), nullptr,
                          static_cast<UINT>(width)) != S_OK)
        icon.Reset();
    return icon;
}

UniqueBitmap MenuBitmapOf(HICON icon, int width, int height) noexcept
{
    if (icon == nullptr || width <= 0 || height <= 0 || width > 256 || height > 256)
        return UniqueBitmap();
    // Drawn over black and over white, the icon shows its own alpha: over
    // black a pixel is its colour times alpha (premultiplied, as the menus
    // blend it), and white shows through by what alpha leaves. This holds
    // for icons with alpha, with a mask alone and monochrome alike.
    std::vector<uint32_t> overBlack;
    std::vector<uint32_t> overWhite;
    try
    {
        if (!DrawOver(icon, width, height, 0, overBlack) ||
            !DrawOver(icon, width, height, 255, overWhite))
            return UniqueBitmap();
    }
    catch (...)
    {
        return UniqueBitmap();
    }
    uint32_t* pixels = nullptr;
    UniqueBitmap bitmap = NewDib(width, height, pixels);
    if (!bitmap)
        return bitmap;
    for (size_t i = 0; i < overBlack.size(); ++i)
    {
        const uint32_t black = overBlack[i];
        const uint32_t white = overWhite[i];
        uint32_t shownThrough = 0;
        for (int shift = 0; shift <= 16; shift += 8)
        {
            const uint32_t b = Channel(black, shift);
            const uint32_t w = Channel(white, shift);
            shownThrough += w > b ? w - b : 0;
        }
        const uint32_t alpha = 255 - (shownThrough + 1) / 3;
        uint32_t pixel = alpha << 24;
        // A colour never exceeds its alpha once premultiplied.
        for (int shift = 0; shift <= 16; shift += 8)
        {
            const uint32_t c = Channel(black, shift);
            pixel |= (c < alpha ? c : alpha) << shift;
        }
        pixels[i] = pixel;
    }
    GdiFlush();
    return bitmap;
}
