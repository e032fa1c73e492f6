/*
 * Checks which files IsEligibleContentType accepts, given the PerceivedType and Content Type
 * values registered for their extension. Cases supplies a table of registry contents, a path and
 * the expected answer; WriteFixture turns each row into real keys, and TearDown deletes them by
 * their top-level name. The main test writes every row before it checks the first, because some
 * rows rely on keys that other rows create. A second test reads one malformed value back, to show
 * that the registry keeps such data unchanged.
 */
#include "handler/ContentTypeFilter.h"
#include "platform/Raii.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

// Every case writes its file type into the prefix's real HKEY_CLASSES_ROOT
// under an extension no real type uses, and removes it again afterwards.

namespace
{
// One value to store, kept as raw bytes rather than as a string so that a row can hold data no
// well-formed text would give: empty, unterminated or with an odd byte count.
struct RegistryValue
{
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
};

std::vector<BYTE> Bytes(const std::wstring& units)
{
    const BYTE* first = reinterpret_cast<const BYTE*>(units.data());
    return std::vector<BYTE>(first, first + units.size() * sizeof(wchar_t));
}

// A text value as the registry normally holds it: with its terminating zero.
RegistryValue Text(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ)
{
    return {name, type, Bytes(text + L'\0')};
}

// Stores the bytes exactly as given, with no terminator added. The rows for malformed values
// depend on this; Text would repair them.
RegistryValue Raw(const wchar_t* name, DWORD type, std::vector<BYTE> data)
{
    return {name, type, std::move(data)};
}

constexpr const wchar_t* Perceived = L"PerceivedType";
constexpr const wchar_t* Content = L"Content Type";

struct FilterCase
{
    // Shown through SCOPED_TRACE when the row fails, so it should tell the rows apart.
    const char* what;
    // Key under HKEY_CLASSES_ROOT to create (may name a subkey), or null.
    const wchar_t* key;
    // Ignored when key is null, since WriteFixture then returns before writing anything.
    std::vector<RegistryValue> values;
    // Passed to the filter as it stands and may be null, which is a case of its own. No file is
    // created for it.
    const wchar_t* path;
    bool eligible;
};

// Rows for a passed-over PerceivedType give the two values opposite verdicts, so the result shows
// which one decided. With a binary "text" beside "application/msword", false can only come from
// Content Type; with a binary "document" beside "text/plain", true shows the same from the other
// side. Keep that contrast in new rows, and give each its own extension unless it is meant to
// share a key.
std::vector<FilterCase> Cases()
{
    // The two lengths straddle the 2048-byte limit once Text adds the terminator: 1023 + 1 units
    // are exactly 2048 bytes and still count, while 1100 + 1 units are 2202 bytes and are passed
    // over.
    const std::wstring filler1023(1023, L'x');
    const std::wstring filler1100(1100, L'x');
    return {
        {"perceived type decides before content type",
         L".rvzflt-ptext",
         {Text(Perceived, L"text"), Text(Content, L"application/msword")},
         L"C:\\docs\\notes.rvzflt-ptext",
         true},
        {"perceived type document",
         L".rvzflt-pdoc",
         {Text(Perceived, L"document"), Text(Content, L"text/plain")},
         L"C:\\docs\\letter.rvzflt-pdoc",
         false},
        {"perceived type document, stored expandable",
         L".rvzflt-pexpand",
         {Text(Perceived, L"document", REG_EXPAND_SZ)},
         L"C:\\docs\\a.rvzflt-pexpand",
         false},
        {"classic spreadsheet type",
         L".rvzflt-xls",
         {Text(Content, L"application/vnd.ms-excel")},
         L"C:\\docs\\a.rvzflt-xls",
         false},
        {"classic word-processing type",
         L".rvzflt-doc",
         {Text(Content, L"application/msword")},
         L"C:\\docs\\a.rvzflt-doc",
         false},
        {"packaged presentation type",
         L".rvzflt-pptx",
         {Text(Content,
               L"application/vnd.openxmlformats-officedocument.presentationml.presentation")},
         L"C:\\docs\\a.rvzflt-pptx",
         false},
        {"fragment: application",
         L".rvzflt-app",
         {Text(Content, L"application")},
         L"C:\\docs\\a.rvzflt-app",
         false},
        {"fragment: ms-excel",
         L".rvzflt-msx",
         {Text(Perceived, L"ms-excel")},
         L"C:\\docs\\a.rvzflt-msx",
         false},
        {"literal followed by a suffix",
         L".rvzflt-xlsm",
         {Text(Content, L"application/vnd.ms-excel.sheet.macroEnabled.12")},
         L"C:\\docs\\a.rvzflt-xlsm",
         true},
        {"case counts",
         L".rvzflt-caps",
         {Text(Content, L"APPLICATION/MSWORD")},
         L"C:\\docs\\a.rvzflt-caps",
         true},
        {"case counts for the perceived type",
         L".rvzflt-pcaps",
         {Text(Perceived, L"Document")},
         L"C:\\docs\\a.rvzflt-pcaps",
         true},
        {"unrelated content type",
         L".rvzflt-plain",
         {Text(Content, L"text/plain")},
         L"C:\\docs\\a.rvzflt-plain",
         true},
        {"empty perceived type excludes whatever content type says",
         L".rvzflt-pempty",
         {Raw(Perceived, REG_SZ, {}), Text(Content, L"text/plain")},
         L"C:\\docs\\a.rvzflt-pempty",
         false},
        {"perceived type of a lone zero unit",
         L".rvzflt-pzero",
         {Raw(Perceived, REG_SZ, {0, 0}), Text(Content, L"text/plain")},
         L"C:\\docs\\a.rvzflt-pzero",
         false},
        {"non-text perceived type is passed over",
         L".rvzflt-pbin",
         {Raw(Perceived, REG_BINARY, Bytes(std::wstring(L"text") + L'\0')),
          Text(Content, L"application/msword")},
         L"C:\\docs\\a.rvzflt-pbin",
         false},
        {"non-text perceived type document is passed over",
         L".rvzflt-pbindoc",
         {Raw(Perceived, REG_BINARY, Bytes(std::wstring(L"document") + L'\0')),
          Text(Content, L"text/plain")},
         L"C:\\docs\\a.rvzflt-pbindoc",
         true},
        {"unterminated perceived type is passed over",
         L".rvzflt-punterm",
         {Raw(Perceived, REG_SZ, Bytes(L"text")), Text(Content, L"document")},
         L"C:\\docs\\a.rvzflt-punterm",
         false},
        {"perceived type of an odd byte count is passed over",
         L".rvzflt-podd",
         {Raw(Perceived, REG_SZ, {'d', 0, 0}), Text(Content, L"text/plain")},
         L"C:\\docs\\a.rvzflt-podd",
         true},
        {"perceived type longer than 2048 bytes is passed over",
         L".rvzflt-plong",
         {Text(Perceived, filler1100), Text(Content, L"document")},
         L"C:\\docs\\a.rvzflt-plong",
         false},
        {"perceived type of exactly 2048 bytes counts",
         L".rvzflt-pfull",
         {Text(Perceived, filler1023), Text(Content, L"document")},
         L"C:\\docs\\a.rvzflt-pfull",
         true},
        {"neither value counts",
         L".rvzflt-nothing",
         {Raw(Content, REG_DWORD, {1, 0, 0, 0}), Text(L"Other", L"document")},
         L"C:\\docs\\a.rvzflt-nothing",
         true},
        {"a type named by the last dot",
         L".rvzflt-last",
         {Text(Perceived, L"text")},
         L"C:\\docs\\b.rvzflt-last",
         true},
        // The key an earlier dot would name exists too, and would exclude.
        {"several dots: the last one names the type",
         L".rvzflt-doc.rvzflt-last",
         {Text(Perceived, L"document")},
         L"C:\\docs\\a.rvzflt-doc.rvzflt-last",
         true},
        {"several dots: an excluded last type",
         L".rvzflt-lastdoc",
         {Text(Perceived, L"document")},
         L"C:\\docs\\a.rvzflt-plain.rvzflt-lastdoc",
         false},
        {"dot in a folder name: the rest of the path is the key",
         L".rvzflt-dir\\readme",
         {Text(Perceived, L"document")},
         L"C:\\work.rvzflt-dir\\readme",
         false},
        {"dot in a folder name: no such key",
         L".rvzflt-dir",
         {Text(Perceived, L"document")},
         L"C:\\work.rvzflt-dir\\notes",
         true},
        {"a leading dot is part of the candidate", nullptr, {}, L".rvzflt-doc", false},
        {"no key for the extension", nullptr, {}, L"C:\\docs\\a.rvzflt-missing", true},
        {"no dot at all", nullptr, {}, L"C:\\docs\\README", true},
        {"empty path", nullptr, {}, L"", true},
        {"no path", nullptr, {}, nullptr, true},
    };
}

class ContentTypeFilter : public ::testing::Test
{
  protected:
    // Also runs after a failed assertion, so a broken test doesn't leave its file types behind for
    // the next one.
    void TearDown() override
    {
        for (const std::wstring& key : created)
            RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    }

    // Creates the row's key and values. Rows with a null key write nothing and rely on what is
    // absent or on another row's key: the path ".rvzflt-doc" is excluded only because the
    // word-processing row registered that extension.
    void WriteFixture(const FilterCase& fixture)
    {
        if (fixture.key == nullptr)
            return;
        std::wstring key = fixture.key;
        // Only the part before the first backslash is noted, as deleting that tree takes the
        // subkeys along: ".rvzflt-dir\readme" gives ".rvzflt-dir". Without a backslash, find
        // returns npos and substr keeps the whole name. Noting it before the key is created means
        // that a failure further down is still cleaned up.
        created.insert(key.substr(0, key.find(L'\\')));
        UniqueKey handle;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, fixture.key, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, handle.Put(), nullptr),
                  ERROR_SUCCESS);
        // An empty value is written as a null pointer with size 0, which stores a value that
        // exists but has no bytes. That differs from a missing value: the empty PerceivedType row
        // expects exclusion even though its Content Type is "text/plain".
        for (const RegistryValue& value : fixture.values)
            ASSERT_EQ(RegSetValueExW(handle.Get(), value.name, 0, value.type,
                                     value.data.empty() ? nullptr : value.data.data(),
                                     static_cast<DWORD>(value.data.size())),
                      ERROR_SUCCESS);
    }

  private:
    // A set, because two rows may share a top-level key, as both ".rvzflt-dir" rows do; it is then
    // deleted once.
    std::set<std::wstring> created;
};

TEST_F(ContentTypeFilter, DecidesFromTheRegisteredFileType)
{
    const std::vector<FilterCase> cases = Cases();
    // All rows go in before any is checked. The row for several dots needs ".rvzflt-last" from the
    // row above it, and its own key ".rvzflt-doc.rvzflt-last" is a decoy that would exclude the
    // file if the filter started at an earlier dot.
    for (const FilterCase& fixture : cases)
        WriteFixture(fixture);
    for (const FilterCase& fixture : cases)
    {
        SCOPED_TRACE(fixture.what);
        // EXPECT lets the loop go on, so one run reports every row that fails.
        EXPECT_EQ(IsEligibleContentType(fixture.path), fixture.eligible);
    }
}

// The registry must hand back exactly what a fixture wrote, or the table tests
// the registry instead of the filter.
TEST_F(ContentTypeFilter, FixturesReadBackAsWritten)
{
    // Only the key and values matter here; the path and the expected answer are fillers, since the
    // filter is not called.
    const FilterCase unterminated{
        "unterminated", L".rvzflt-check", {Raw(Perceived, REG_SZ, Bytes(L"text"))}, nullptr, true};
    WriteFixture(unterminated);
    UniqueKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".rvzflt-check", 0, KEY_READ, key.Put()),
              ERROR_SUCCESS);
    BYTE data[64] = {};
    // Holds the buffer's capacity going in and the stored size coming out, so it must be set
    // before the query.
    DWORD bytes = sizeof(data);
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(key.Get(), Perceived, nullptr, &type, data, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Four units of two bytes each. A terminator added on the way in or out would make it 10, and
    // the unterminated rows would then test ordinary text.
    EXPECT_EQ(bytes, 8u);
}
} // namespace
