#include "platform/XmlDocument.h"

#include "support/MenuReader.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{
class XmlDocumentTest : public ::testing::Test
{
  protected:
    // The document goes into the member, so a second Load in one test lets go of the first. Text
    // that yields no root raises E_POINTER instead of returning an empty pointer.
    ComPtr<IXMLDOMElement> Load(const wchar_t* text)
    {
        document = Xml::CreateDocument();
        Xml::LoadText(document.Get(), text);
        return Xml::DocumentElement(document.Get());
    }

    // Declared before document because members are destroyed in reverse order: the document must
    // be released while its apartment still exists.
    const ComApartment apartment;
    ComPtr<IXMLDOMDocument2> document;
};

// A class object standing in for the document class in one apartment, as
// COM lets a process register one: it counts what it is asked for and makes
// each document with the real class object.
class CountingDocumentClass : public IClassFactory
{
  public:
    explicit CountingDocumentClass(ComPtr<IClassFactory> documentClass)
        : real(std::move(documentClass))
    {
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory)
            return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // Lives on the test's stack; COM's references are only counted.
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        ++created;
        return real->CreateInstance(outer, iid, out);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

    ComPtr<IClassFactory> real;
    ULONG references = 0;
    int created = 0;
};

// In a new apartment of model: the class object COM finds first for the
// document class is a counting one; how many documents it made for one
// CreateDocument, and what the document read back.
std::pair<int, std::wstring> DocumentsThroughRegisteredClass(DWORD model)
{
    std::pair<int, std::wstring> result{-1, L""};
    std::thread([&] {
        const ComApartment apartment(model);
        ComPtr<IClassFactory> real;
        if (FAILED(CoGetClassObject(CLSID_DOMDocument30, CLSCTX_INPROC_SERVER, nullptr,
                                    IID_IClassFactory, real.PutVoid())))
            return;
        CountingDocumentClass counting(real);
        DWORD cookie = 0;
        if (FAILED(CoRegisterClassObject(CLSID_DOMDocument30, &counting, CLSCTX_INPROC_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie)))
            return;
        try
        {
            ComPtr<IXMLDOMDocument2> document = Xml::CreateDocument();
            Xml::LoadText(document.Get(), L"<e value=\"read\"/>");
            result.second =
                Xml::AttributeText(Xml::DocumentElement(document.Get()).Get(), L"value").Text();
        }
        catch (const XmlError& error)
        {
            result.second = L"error " + std::to_wstring(error.Result());
        }
        CoRevokeClassObject(cookie);
        result.first = counting.created;
    }).join();
    return result;
}

// S_OK stands for "nothing raised". Only XmlError is caught; another exception type passes through
// and fails the test.
HRESULT RaisedBy(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const XmlError& error)
    {
        return error.Result();
    }
    return S_OK;
}
} // namespace

// Every document comes through COM's activation, so whatever COM would
// resolve the class to (here a class object registered in the apartment)
// makes it, in either kind of apartment.
TEST(XmlDocumentCreationTest, DocumentsComeFromTheClassComResolves)
{
    for (const DWORD model : {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED})
    {
        const auto [created, text] = DocumentsThroughRegisteredClass(model);
        EXPECT_EQ(created, 1) << "apartment model " << model;
        EXPECT_EQ(text, L"read") << "apartment model " << model;
    }
}

TEST_F(XmlDocumentTest, ReadsNamesTextsAndAttributes)
{
    ComPtr<IXMLDOMElement> root = Load(L"<r><Status> Busy </Status><e a=\" 1a \">x<c/></e></r>");
    EXPECT_STREQ(Xml::NodeName(root.Get()).Text(), L"r");

    // An element's text comes back without its outer spaces, while the attribute value below keeps
    // its own.
    ComPtr<IXMLDOMNode> status = Xml::SelectSingleNode(root.Get(), L"//Status");
    EXPECT_STREQ(Xml::Text(Xml::Require(status)).Text(), L"Busy");

    ComPtr<IXMLDOMElement> e = Xml::AsElement(Xml::SelectSingleNode(root.Get(), L"//e").Get());
    EXPECT_STREQ(Xml::AttributeText(Xml::Require(e), L"a").Text(), L" 1a ");

    ComPtr<IXMLDOMNodeList> children = Xml::ChildNodes(e.Get());
    ASSERT_EQ(Xml::Length(children.Get()), 2);
    // The text node is no element, and asking raises nothing.
    EXPECT_FALSE(Xml::AsElement(Xml::Item(children.Get(), 0).Get()));
    EXPECT_TRUE(Xml::AsElement(Xml::Item(children.Get(), 1).Get()));
    // The children are the text x at 0 and c at 1; an index past the end gives an empty pointer,
    // not an error.
    EXPECT_FALSE(Xml::Item(children.Get(), 2));

    ComPtr<IXMLDOMNode> parent = Xml::ParentNode(Xml::Item(children.Get(), 1).Get());
    EXPECT_STREQ(Xml::NodeName(parent.Get()).Text(), L"e");
}

TEST_F(XmlDocumentTest, SelectNodesKeepsDocumentOrder)
{
    // The query tests for the attribute's presence, not its value: enabled='' counts and x, which
    // has none, is left out. Since b lies deeper than a and c but between them in the source, a,
    // b, c proves document order over order by level.
    ComPtr<IXMLDOMElement> root =
        Load(L"<r><item enabled='1' n='a'/><g><item n='x'/><item enabled='' n='b'/></g>"
             L"<item enabled='0' n='c'/></r>");
    ComPtr<IXMLDOMNodeList> items = Xml::SelectNodes(root.Get(), L"//item[@enabled]");
    ASSERT_EQ(Xml::Length(items.Get()), 3);
    const wchar_t* expected[] = {L"a", L"b", L"c"};
    for (long i = 0; i < 3; ++i)
    {
        ComPtr<IXMLDOMElement> item = Xml::AsElement(Xml::Item(items.Get(), i).Get());
        EXPECT_STREQ(Xml::AttributeText(Xml::Require(item), L"n").Text(), expected[i]);
    }
}

TEST_F(XmlDocumentTest, MissingNodesRaiseEPointer)
{
    // Neither a mismatched tag nor empty text leaves a root element, so a parse failure shows up
    // as a missing node.
    EXPECT_EQ(RaisedBy([&] { Load(L"<r><unclosed></r>"); }), E_POINTER);
    EXPECT_EQ(RaisedBy([&] { Load(L""); }), E_POINTER);

    ComPtr<IXMLDOMElement> root = Load(L"<r/>");
    // A search without a match is an ordinary result and gives an empty pointer; the error comes
    // only when a node that has to exist is read or required.
    EXPECT_FALSE(Xml::SelectSingleNode(root.Get(), L"//Status"));
    EXPECT_EQ(RaisedBy([&] { Xml::AttributeText(root.Get(), L"value"); }), E_POINTER);
    EXPECT_EQ(RaisedBy([&] { Xml::AttributeText(nullptr, L"value"); }), E_POINTER);
    EXPECT_EQ(RaisedBy([&] { Xml::Text(nullptr); }), E_POINTER);
    EXPECT_EQ(RaisedBy([&] { Xml::Require(ComPtr<IXMLDOMNode>()); }), E_POINTER);
}

TEST_F(XmlDocumentTest, FailedCallCarriesTheErrorObjectTheDomVouchesFor)
{
    // Fills the document member, which the first case below passes as a live DOM object.
    Load(L"<r/>");
    ComPtr<ICreateErrorInfo> created;
    ASSERT_EQ(CreateErrorInfo(created.Put()), S_OK);
    created->SetDescription(const_cast<wchar_t*>(L"parse failed"));
    ComPtr<IErrorInfo> errorObject;
    ASSERT_EQ(created.As(IID_IErrorInfo, errorObject), S_OK);

    struct Case
    {
        const char* name;
        IUnknown* object;
        bool keepsErrorObject;
    };
    // COM keeps one error object per thread, which may stem from an unrelated call. It is
    // therefore kept only when the failing object confirms, through ISupportErrorInfo, that it
    // reports errors for the interface.
    const Case cases[] = {
        {"DOM document", document.Get(), true},
        {"no object", nullptr, false},
        {"object without error support", errorObject.Get(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set anew for each case, since fetching the thread's error object also clears it.
        SetErrorInfo(0, errorObject.Get());
        try
        {
            ThrowXmlCallFailure(E_FAIL, c.object, IID_IXMLDOMDocument2);
            ADD_FAILURE() << "nothing raised";
        }
        catch (const XmlError& error)
        {
            EXPECT_EQ(error.Result(), E_FAIL);
            EXPECT_EQ(error.ErrorInfo() != nullptr, c.keepsErrorObject);
            if (c.keepsErrorObject)
            {
                EXPECT_EQ(error.ErrorInfo(), errorObject.Get());
            }
        }
    }
}

// What an attribute reads as, through its node's text, and whether the
// cheaper reads through the element (getAttribute) or the node's value would
// give the same: under this DOM they differ exactly where a value is white
// space only, literal or by character reference, which the node's text gives
// as empty. So the node's text stays.
TEST_F(XmlDocumentTest, AttributeTextIsTheNodesTextWhichOnlyWhiteSpaceSetsApart)
{
    struct Case
    {
        const wchar_t* source; // between the quotes
        const wchar_t* text;
        // One flag serves both cheaper reads, because the loop also requires them to equal each
        // other.
        bool cheaperReadsAgree;
    };
    const Case cases[] = {
        {L"", L"", true},
        {L" ", L"", false},
        {L"   ", L"", false},
        {L"\t", L"", false},
        {L"\r\n", L"", false},
        {L"&#9;", L"", false},
        {L"&#10;", L"", false},
        {L"&#13;", L"", false},
        {L"&#32;", L"", false},
        {L" &#9; &#10;", L"", false},
        {L"a", L"a", true},
        {L" a", L" a", true},
        {L"a ", L"a ", true},
        {L" a  b ", L" a  b ", true},
        // Literal tabs and line breaks become spaces as the parser reads them.
        {L"\ta\n", L" a ", true},
        {L"&#9;a&#9;", L"\ta\t", true},
        {L"a&#10;b", L"a\nb", true},
        {L"&amp;&lt;&gt;&quot;&apos;", L"&<>\"'", true},
        {L"&#x20;x", L" x", true},
        // Other spaces are no white space to the DOM.
        {L"&#160;", L"\u00A0", true},
        {L"&#x3000;", L"\u3000", true},
    };
    static constexpr auto v = Xml::MakeName(L"v");
    for (const Case& c : cases)
    {
        // PrintToString escapes tabs and line breaks, so a failing white-space case can be told
        // from the others.
        SCOPED_TRACE(testing::PrintToString(c.source));
        ComPtr<IXMLDOMElement> root = Load((std::wstring(L"<r v=\"") + c.source + L"\"/>").c_str());
        const UniqueBstr text = Xml::AttributeText(root.Get(), v);
        EXPECT_EQ(std::wstring(text.Text()), c.text);

        VARIANT byElement;
        VariantInit(&byElement);
        ASSERT_EQ(root->getAttribute(Xml::Name(v).Get(), &byElement), S_OK);
        ComPtr<IXMLDOMAttribute> node;
        ASSERT_EQ(root->getAttributeNode(Xml::Name(v).Get(), node.Put()), S_OK);
        VARIANT byNode;
        VariantInit(&byNode);
        ASSERT_EQ(node->get_nodeValue(&byNode), S_OK);
        // bstrVal is meaningful only under VT_BSTR, so the type is checked before the strings are
        // compared.
        ASSERT_EQ(byElement.vt, VT_BSTR);
        ASSERT_EQ(byNode.vt, VT_BSTR);
        // For a source of three spaces, text is empty while getAttribute gives the three spaces:
        // unequal, as the false flag expects.
        EXPECT_EQ(std::wstring(text.Text()) == byElement.bstrVal, c.cheaperReadsAgree);
        EXPECT_EQ(std::wstring(byElement.bstrVal), std::wstring(byNode.bstrVal));
        // A VARIANT has no destructor, so the string each one owns is freed by hand on every pass.
        VariantClear(&byElement);
        VariantClear(&byNode);
    }

    // Absent, the attribute raises the missing-node error, whichever way
    // its name was made.
    ComPtr<IXMLDOMElement> root = Load(L"<r a='1'/>");
    EXPECT_EQ(RaisedBy([&] { Xml::AttributeText(root.Get(), v); }), E_POINTER);
    // XML names are case-sensitive, so A does not find the attribute a.
    EXPECT_EQ(RaisedBy([&] { Xml::AttributeText(root.Get(), L"A"); }), E_POINTER);
    EXPECT_FALSE(Xml::HasAttribute(root.Get(), v));
    static constexpr auto a = Xml::MakeName(L"a");
    EXPECT_TRUE(Xml::HasAttribute(root.Get(), a));
    // The name a BSTR's own functions see.
    EXPECT_EQ(SysStringLen(Xml::Name(a).Get()), 1u);
    // SysStringLen reads the length stored in front of the characters, so a name passed as a BSTR
    // must carry that prefix, not just a terminated string.
    EXPECT_EQ(SysStringLen(Xml::Name(v).Get()), 1u);
    static constexpr auto empty = Xml::MakeName(L"");
    EXPECT_EQ(SysStringLen(Xml::Name(empty).Get()), 0u);
}
