/*
 * Puts a menu on the screen as a live popup and saves what the screen shows as a PNG.
 * SaveMenuPicture needs two threads, because TrackPopupMenu blocks its caller until the menu
 * closes: the calling thread owns the window and runs the menu, while a helper polls for popup
 * windows, posts keys and captures the pixels. The two share the saved flag and an error text,
 * which the calling thread reads only after the helper has been joined.
 */
#include "tools/MenuPicture.h"

#include "tools/PngWriter.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
const wchar_t* const PopupMenuClass = L"#32768";
const wchar_t* const OwnerClass = L"RiVudezerStandInOwner";

struct PopupSearch
{
    std::vector<RECT> rects;
};

// Gathers the visible popup menu windows on the desktop, whichever process owns them; returning
// TRUE throughout keeps EnumWindows going to the last window.
BOOL CALLBACK CollectPopup(HWND window, LPARAM context)
{
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (wcscmp(name, PopupMenuClass) == 0 && IsWindowVisible(window))
    {
        RECT rect{};
        GetWindowRect(window, &rect);
        reinterpret_cast<PopupSearch*>(context)->rects.push_back(rect);
    }
    return TRUE;
}

std::vector<RECT> VisiblePopups()
{
    PopupSearch search;
    EnumWindows(CollectPopup, reinterpret_cast<LPARAM>(&search));
    return search.rects;
}

bool WaitForPopups(size_t count, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (VisiblePopups().size() < count)
    {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(20);
    }
    return true;
}

// Copies a rectangle of the screen as RGB rows.
bool CaptureScreen(const RECT& area, std::vector<uint8_t>& rgb)
{
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bitmap != nullptr && bits != nullptr)
    {
        HGDIOBJ old = SelectObject(memory, bitmap);
        ok = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY) != FALSE;
        // GDI may batch the copy, so it is flushed before the bitmap's memory is read directly.
        GdiFlush();
        SelectObject(memory, old);
        // DIB rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
        // The output rows have no padding, so the two offsets are computed apart.
        const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
        const uint8_t* source = static_cast<const uint8_t*>(bits);
        rgb.resize(static_cast<size_t>(width) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const uint8_t* pixel = source + y * stride + x * 3;
                uint8_t* target = &rgb[(static_cast<size_t>(y) * width + x) * 3];
                // A 24-bit DIB stores blue, green, red; the PNG writer takes red, green, blue.
                target[0] = pixel[2];
                target[1] = pixel[1];
                target[2] = pixel[0];
            }
    }
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

class OwnerWindow
{
  public:
    OwnerWindow()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = OwnerClass;
        // A second owner in the same process finds the class already registered; the result is not
        // needed, since the window is created by class name.
        RegisterClassW(&windowClass);
        window = CreateWindowExW(WS_EX_TOOLWINDOW, OwnerClass, L"RiVudezer stand-in", WS_POPUP, 0,
                                 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~OwnerWindow()
    {
        if (window != nullptr)
            DestroyWindow(window);
    }
    // A copy would destroy the same window twice.
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    HWND Get() const { return window; }

  private:
    HWND window = nullptr;
};
} // namespace

bool SaveMenuPicture(HMENU menu, const std::wstring& path, std::wstring& error)
{
    OwnerWindow owner;
    if (owner.Get() == nullptr)
    {
        error = L"cannot create a window (is there a display?)";
        return false;
    }
    ShowWindow(owner.Get(), SW_SHOWNOACTIVATE);
    SetForegroundWindow(owner.Get());

    // The popup's modal loop runs on this thread; a helper opens the
    // submenu with the keys a user would press, takes the picture and closes
    // the menu again.
    std::atomic<bool> saved{false};
    std::wstring helperError;
    const HWND ownerWindow = owner.Get();
    std::thread helper([&] {
        if (!WaitForPopups(1, 5000))
        {
            helperError = L"the popup menu did not appear";
            EndMenu();
            return;
        }
        Sleep(150);
        // Posted messages reach the queue of the thread that owns the window, which is where the
        // menu's modal loop reads its keys. One Down selects an entry and Right opens its submenu,
        // if it has one.
        PostMessageW(ownerWindow, WM_KEYDOWN, VK_DOWN, 0);
        Sleep(150);
        PostMessageW(ownerWindow, WM_KEYDOWN, VK_RIGHT, 0);
        WaitForPopups(2, 2000); // an entry without a submenu opens none
        Sleep(400);             // let the popups paint
        std::vector<RECT> popups = VisiblePopups();
        // With no popup left the area stays empty, and CaptureScreen then refuses it, so the error
        // reads as a failed capture.
        RECT area = popups.empty() ? RECT{} : popups.front();
        for (const RECT& rect : popups)
            UnionRect(&area, &area, &rect);
        std::vector<uint8_t> rgb;
        if (!CaptureScreen(area, rgb))
            helperError = L"cannot read the screen";
        else if (!WritePng(path, static_cast<unsigned>(area.right - area.left),
                           static_cast<unsigned>(area.bottom - area.top), rgb))
            helperError = L"cannot write " + path;
        else
            saved = true;
        EndMenu();
    });
    TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN, 40, 40, 0,
                   ownerWindow, nullptr);
    // The helper uses locals of this function by reference, so it must end before they are read or
    // go away.
    helper.join();
    // A menu closed by EndMenu may leave the cancel message queued.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    error = helperError;
    return saved.load();
}
