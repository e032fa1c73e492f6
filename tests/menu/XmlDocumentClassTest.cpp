// The held class object of the DOM document: documents from it work in every
// kind of apartment and outlive the apartment that took it, and giving it
// back while other threads make documents is safe.

#include "platform/XmlDocument.h"
#include "platform/XmlDocumentClass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
// What a document made on this thread reads back, or the error it raised.
std::wstring ReadBack(const wchar_t* caption)
{
    try
    {
        ComPtr<IXMLDOMDocument2> document = Xml::CreateDocument();
        const std::wstring text = std::wstring(L"<e value=\"") + caption + L"\"/>";
        Xml::LoadText(document.Get(), text.c_str());
        ComPtr<IXMLDOMElement> root = Xml::DocumentElement(document.Get());
        return Xml::AttributeText(root.Get(), L"value").Text();
    }
    catch (const XmlError& error)
    {
        return L"error " + std::to_wstring(error.Result());
    }
}

// ReadBack on a thread of its own in an apartment of model.
std::wstring ReadBackInApartment(DWORD model, const wchar_t* caption)
{
    std::wstring result;
    std::thread([&] {
        const ComApartment apartment(model);
        result = ReadBack(caption);
    }).join();
    return result;
}
} // namespace

TEST(XmlDocumentClassTest, DocumentsComeFromTheHeldClassObjectInEveryApartment)
{
    Xml::ReleaseDocumentClass();
    EXPECT_FALSE(Xml::IsDocumentClassHeld());

    // The first document takes the class object, in a single-threaded
    // apartment that then ends with its thread.
    EXPECT_EQ(ReadBackInApartment(COINIT_APARTMENTTHREADED, L"first"), L"first");
    ASSERT_TRUE(Xml::IsDocumentClassHeld());

    // Other apartments go on using it after that one has gone.
    EXPECT_EQ(ReadBackInApartment(COINIT_MULTITHREADED, L"free"), L"free");
    EXPECT_EQ(ReadBackInApartment(COINIT_APARTMENTTHREADED, L"another"), L"another");
    {
        const ComApartment apartment;
        EXPECT_EQ(ReadBack(L"here"), L"here");
    }
    EXPECT_TRUE(Xml::IsDocumentClassHeld());

    // Given back, and taken again by the next document.
    Xml::ReleaseDocumentClass();
    EXPECT_FALSE(Xml::IsDocumentClassHeld());
    EXPECT_EQ(ReadBackInApartment(COINIT_MULTITHREADED, L"again"), L"again");
    EXPECT_TRUE(Xml::IsDocumentClassHeld());
}

TEST(XmlDocumentClassTest, GivingItBackWhileOtherThreadsMakeDocumentsIsSafe)
{
    constexpr int Threads = 4;
    constexpr int DocumentsEach = 150;
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> makers;
    for (int i = 0; i < Threads; ++i)
        makers.emplace_back([&, i] {
            const ComApartment apartment(i % 2 == 0 ? COINIT_MULTITHREADED
                                                    : COINIT_APARTMENTTHREADED);
            for (int n = 0; n < DocumentsEach; ++n)
                if (ReadBack(L"same") != L"same")
                    ++wrong;
        });
    std::thread releaser([&] {
        while (!done)
        {
            Xml::ReleaseDocumentClass();
            Sleep(0);
        }
    });
    for (std::thread& maker : makers)
        maker.join();
    done = true;
    releaser.join();
    EXPECT_EQ(wrong.load(), 0);
}
