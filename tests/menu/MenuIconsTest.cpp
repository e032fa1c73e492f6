// Icons beside the companion's entries in the classic menu: icon locations
// read, the bitmaps a menu's entries show (32-bit, premultiplied alpha, the
// system's small-icon size), made once per menu, kept by an update that
// replaces an entry, and released with the menu's bitmaps; an icon that
// cannot be had shows the entry as it always was.

#include "handler/MenuBuilder.h"
#include "handler/MenuIcons.h"
#include "handler/MenuUpdate.h"
#include "platform/IconBitmap.h"

#include "support/IconFile.h"
#include "support/MenuReader.h"
#include "support/ReplyText.h"
#include "support/ResourceMeter.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr UINT First = 100;

// The bitmap beside the entry with identifier id (anywhere below menu), or
// null.
HBITMAP BitmapOf(HMENU menu, UINT id)
{
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_BITMAP;
    return GetMenuItemInfoW(menu, id, FALSE, &item) ? item.hbmpItem : nullptr;
}

// An entry with an icon attribute.
std::wstring IconElement(const std::wstring& name, const std::wstring& caption,
                         const std::wstring& icon, const std::wstring& children = L"")
{
    const std::wstring open =
        L"<" + name + L" value=\"" + caption + L"\" enabled=\"true\" icon=\"" + icon + L"\"";
    return children.empty() ? open + L"/>" : open + L">" + children + L"</" + name + L">";
}

class MenuIconsTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        apartment = std::make_unique<ComApartment>();
        const std::wstring dir = MakeScratchDir(L"menu-icons");
        iconFile = dir + L"tool.ico";
        ASSERT_TRUE(WriteTestIcon(iconFile));
        missingFile = dir + L"missing.ico";
        // The reference companion carries one icon, resource 1.
        executable = BinDir() + L"RaVedozud.exe";
        ASSERT_NE(GetFileAttributesW(executable.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    static void TearDownTestSuite() { apartment.reset(); }

    // menubar (the test icon) { A (the executable's first icon),
    // B (its resource 1), C (an index it does not have), D (no such file),
    // E (the test icon again), a separator with an icon, F (none),
    // G (not a location) }: offsets 0 to 8.
    static std::wstring IconReply()
    {
        return ReplyText(L"Success",
                         IconElement(L"menubar", L"Tools", iconFile,
                                     IconElement(L"item", L"A", executable + L",0") +
                                         IconElement(L"item", L"B", executable + L",-1") +
                                         IconElement(L"item", L"C", executable + L",7") +
                                         IconElement(L"item", L"D", missingFile) +
                                         IconElement(L"item", L"E", iconFile) +
                                         IconElement(L"separator", L"", iconFile) +
                                         MenuElement(L"item", L"F", L"true") +
                                         IconElement(L"item", L"G", L"tool.dll,first")));
    }

    static std::unique_ptr<ComApartment> apartment;
    static std::wstring iconFile;
    static std::wstring missingFile;
    static std::wstring executable;
};

std::unique_ptr<ComApartment> MenuIconsTest::apartment;
std::wstring MenuIconsTest::iconFile;
std::wstring MenuIconsTest::missingFile;
std::wstring MenuIconsTest::executable;
} // namespace

TEST_F(MenuIconsTest, LocationsAreReadAsThePlatformWritesThem)
{
    const struct
    {
        const wchar_t* text;
        bool valid;
        const wchar_t* file;
        int index;
    } cases[] = {
        {L"C:\\Tools\\tool.dll,-101", true, L"C:\\Tools\\tool.dll", -101},
        {L"C:\\Tools\\tool.ico", true, L"C:\\Tools\\tool.ico", 0},
        {L"C:\\Tools\\tool.exe, 2", true, L"C:\\Tools\\tool.exe", 2},
        {L"\"C:\\My Tools\\a,b.exe\",3", true, L"C:\\My Tools\\a,b.exe", 3},
        {L"C:\\Tools\\tool.dll,", false, L"", 0},
        {L"C:\\Tools\\tool.dll,x1", false, L"", 0},
        {L"C:\\Tools\\tool.dll,1x", false, L"", 0},
        {L",3", false, L"", 0},
        {L"", false, L"", 0},
        {L"C:\\Tools\\tool.dll,99999999999", false, L"", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + wcslen(c.text)));
        const std::optional<IconLocation> location = ParseIconLocation(c.text);
        ASSERT_EQ(location.has_value(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(location->file, c.file);
        EXPECT_EQ(location->index, c.index);
    }
}

TEST_F(MenuIconsTest, EntriesShowTheIconsTheReplyNamesAndTheOthersNone)
{
    const std::shared_ptr<MenuIcons> icons = std::make_shared<MenuIcons>();
    UniqueMenu host = MakeHostMenu();
    ASSERT_EQ(BuildMenuFromReplyText(IconReply().c_str(), host.Get(), First, 0x7FFF, nullptr,
                                     icons.get()),
              9u);

    const HBITMAP top = BitmapOf(host.Get(), First);
    ASSERT_NE(top, nullptr) << "the menubar's own entry";
    EXPECT_NE(BitmapOf(host.Get(), First + 1), nullptr) << "the executable's first icon";
    EXPECT_NE(BitmapOf(host.Get(), First + 2), nullptr) << "its resource 1";
    EXPECT_EQ(BitmapOf(host.Get(), First + 3), nullptr) << "an index it does not have";
    EXPECT_EQ(BitmapOf(host.Get(), First + 4), nullptr) << "a file that is not there";
    EXPECT_EQ(BitmapOf(host.Get(), First + 5), top) << "one bitmap for one location";
    EXPECT_EQ(BitmapOf(host.Get(), First + 6), nullptr) << "a separator";
    EXPECT_EQ(BitmapOf(host.Get(), First + 7), nullptr) << "an entry without an icon";
    EXPECT_EQ(BitmapOf(host.Get(), First + 8), nullptr) << "no location";
    EXPECT_EQ(icons->BitmapCount(), 3u);

    // Every entry keeps its identifier, type, state and caption.
    HMENU sub = GetSubMenu(host.Get(), 1);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(GetMenuItemCount(sub), 8);
    const wchar_t* captions[] = {L"A", L"B", L"C", L"D", L"E", L"", L"F", L"G"};
    for (UINT position = 0; position < 8; ++position)
    {
        SCOPED_TRACE(position);
        const MenuEntry entry = EntryAt(sub, position);
        EXPECT_EQ(entry.id, First + 1 + position);
        EXPECT_EQ(entry.type, position == 5 ? UINT(MFT_SEPARATOR) : UINT(MFT_RADIOCHECK));
        EXPECT_EQ(entry.state & MFS_GRAYED, 0u);
        if (position != 5)
        {
            EXPECT_EQ(entry.caption, captions[position]);
        }
    }
    EXPECT_EQ(EntryAt(host.Get(), 1).caption, L"Tools");

    // A 32-bit bitmap of the small icons' size, its alpha premultiplied.
    DIBSECTION dib{};
    ASSERT_EQ(GetObjectW(top, sizeof(dib), &dib), static_cast<int>(sizeof(dib)));
    EXPECT_EQ(dib.dsBm.bmBitsPixel, 32);
    EXPECT_EQ(dib.dsBm.bmWidth, GetSystemMetrics(SM_CXSMICON));
    EXPECT_EQ(dib.dsBm.bmHeight, GetSystemMetrics(SM_CYSMICON));
    ASSERT_NE(dib.dsBm.bmBits, nullptr);
    if (dib.dsBm.bmWidth != TestIconSize || dib.dsBm.bmHeight != TestIconSize)
        return; // the icon is scaled to another size: its pixels are not the file's
    // The pixels as the picture has them, top row first.
    std::vector<uint32_t> pixels(TestIconSize * TestIconSize);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = TestIconSize;
    info.bmiHeader.biHeight = -TestIconSize;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    const HDC screen = GetDC(nullptr);
    ASSERT_EQ(GetDIBits(screen, top, 0, TestIconSize, pixels.data(), &info, DIB_RGB_COLORS),
              TestIconSize);
    ReleaseDC(nullptr, screen);
    for (int y : {0, 5})
        for (int x : {2, 12})
        {
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            const uint32_t pixel = pixels[static_cast<size_t>(y * TestIconSize + x)];
            const uint32_t expected = TestIconPixel(x, y);
            const int alpha = static_cast<int>(expected >> 24);
            EXPECT_NEAR(static_cast<int>(pixel >> 24), alpha, 2);
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(static_cast<int>((pixel >> shift) & 0xFF),
                            static_cast<int>(((expected >> shift) & 0xFF) * alpha / 255), 2)
                    << "channel at bit " << shift;
        }
}

TEST_F(MenuIconsTest, AnUpdateKeepsTheEntrysBitmapAndTheBitmapsGoWithTheirOwners)
{
    auto icons = std::make_shared<MenuIcons>();
    UniqueMenu host = MakeHostMenu();
    BuildMenuFromReplyText(IconReply().c_str(), host.Get(), First, 0x7FFF, nullptr, icons.get());
    const HBITMAP a = BitmapOf(host.Get(), First + 1);
    const HBITMAP top = BitmapOf(host.Get(), First);
    ASSERT_NE(a, nullptr);

    // The update thread's target holds the bitmaps beside the handler.
    auto updates = std::make_unique<ClassicMenuUpdates>(UpdateTarget{host.Get(), First}, icons);
    Xml::ReusedDocument document;
    updates->ApplyUpdate(
        ReplyText(L"Success",
                  UpdateGroupElement(L"0", UpdatedItemElement(L"1", L"A, ready", L"false") +
                                               UpdatedItemElement(L"7", L"F, ready", L"false")))
            .c_str(),
        document);
    HMENU sub = GetSubMenu(host.Get(), 1);
    const MenuEntry updated = EntryAt(sub, 0);
    EXPECT_EQ(updated.caption, L"A, ready");
    EXPECT_EQ(updated.id, First + 1);
    EXPECT_EQ(updated.type, UINT(MFT_RADIOCHECK));
    EXPECT_EQ(updated.state & MFS_GRAYED, UINT(MFS_GRAYED));
    EXPECT_EQ(BitmapOf(host.Get(), First + 1), a);
    EXPECT_EQ(EntryAt(sub, 6).caption, L"F, ready");
    EXPECT_EQ(BitmapOf(host.Get(), First + 7), nullptr);

    icons.reset();
    EXPECT_EQ(GetObjectType(a), static_cast<DWORD>(OBJ_BITMAP)) << "the updates still hold them";
    updates.reset();
    EXPECT_EQ(GetObjectType(a), 0u);
    EXPECT_EQ(GetObjectType(top), 0u);
}

// A thousand menus with icons built and let go, as a thousand right-clicks
// build them: every bitmap an entry showed is gone with its menu, and
// nothing else grows.
TEST_F(MenuIconsTest, AThousandMenusLeaveNoBitmapAndNoGrowth)
{
    const std::wstring reply = IconReply();
    auto rightClick = [&](std::vector<HBITMAP>* shown) {
        auto icons = std::make_shared<MenuIcons>();
        UniqueMenu host = MakeHostMenu();
        BuildMenuFromReplyText(reply.c_str(), host.Get(), First, 0x7FFF, nullptr, icons.get());
        if (shown != nullptr)
            for (UINT id = First; id < First + 9; ++id)
                if (const HBITMAP bitmap = BitmapOf(host.Get(), id))
                    shown->push_back(bitmap);
        host.Reset();
    };
    for (int i = 0; i < 20; ++i)
        rightClick(nullptr);
    const ResourceSample before = SampleResources();
    const size_t gdiBefore = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    size_t alive = 0;
    size_t shownCount = 0;
    for (int i = 0; i < 1000; ++i)
    {
        std::vector<HBITMAP> shown;
        rightClick(&shown);
        shownCount += shown.size();
        for (HBITMAP bitmap : shown)
            alive += GetObjectType(bitmap) != 0 ? 1 : 0;
    }
    const ResourceSample after = SampleResources();
    EXPECT_EQ(shownCount, 1000u * 4);
    EXPECT_EQ(alive, 0u) << "bitmaps outlived their menus";
    // Where the platform counts GDI objects (Windows; Wine answers 0).
    EXPECT_LE(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), gdiBefore + 5);
    EXPECT_LE(after.handles, before.handles + 5);
    EXPECT_LE(after.userObjects, before.userObjects + 5);
    // A byte a right-click would be a kilobyte here.
    EXPECT_LT(after.heapBytes, before.heapBytes + 64 * 1024)
        << before.heapBytes << " -> " << after.heapBytes;
}
