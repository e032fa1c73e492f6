#pragma once

// The companion's entry in the first context menu of Windows 11, which shows
// only packaged commands: the same menu as the classic handler's, from the
// same exchange with the companion, as a tree of commands. Explorer drives
// it from the package's COM surrogate; it is built once per right-click and
// gets no live updates.

#include "command/CommandTree.h"
#include "link/MenuConversation.h"
#include "identifiers/Identifiers.h"
#include "com/ComObject.h"
#include "platform/Raii.h"

#include <shobjidl.h>

#include <memory>

// How long GetState waits for the companion's menu. The new menu shows
// nothing at all until every command has answered, so this wait holds up the
// whole menu and not only our entry: a tenth of a second feels instant, a
// second is where a user notices the menu lagging. A healthy companion
// answers within the channel's first poll or two (100 ms apart). The wait
// for the turns before the request has a bound of its own, as short.
inline constexpr DWORD CommandMenuReplyLimitMs = 1000;
inline constexpr DWORD CommandMenuRequestLimitMs = 500;

class CLumoExplorerCommand
    : public IExplorerCommand,
      public IObjectWithSite,
      public rvcom::CComObjectRootEx<rvcom::CComMultiThreadModel>,
      public rvcom::CComCoClass<CLumoExplorerCommand, &CLSID_LumoExplorerCommand>
{
  public:
    RVCOM_BEGIN_COM_MAP(CLumoExplorerCommand)
    RVCOM_COM_INTERFACE_ENTRY(IExplorerCommand)
    RVCOM_COM_INTERFACE_ENTRY(IObjectWithSite)
    RVCOM_END_COM_MAP()

    // IExplorerCommand
    STDMETHODIMP GetTitle(IShellItemArray* psiItemArray, LPWSTR* ppszName) override;
    STDMETHODIMP GetIcon(IShellItemArray* psiItemArray, LPWSTR* ppszIcon) override;
    STDMETHODIMP GetToolTip(IShellItemArray* psiItemArray, LPWSTR* ppszInfotip) override;
    STDMETHODIMP GetCanonicalName(GUID* pguidCommandName) override;
    STDMETHODIMP GetState(IShellItemArray* psiItemArray, BOOL fOkToBeSlow,
                          EXPCMDSTATE* pCmdState) override;
    STDMETHODIMP Invoke(IShellItemArray* psiItemArray, IBindCtx* pbc) override;
    STDMETHODIMP GetFlags(EXPCMDFLAGS* pFlags) override;
    STDMETHODIMP EnumSubCommands(IEnumExplorerCommand** ppEnum) override;

    // IObjectWithSite
    STDMETHODIMP SetSite(IUnknown* pUnkSite) override;
    STDMETHODIMP GetSite(REFIID riid, void** ppvSite) override;

  private:
    bool IsInClassicMenu() const;
    // The menu to show for the selection, or null for none; the conversation
    // its request started goes into started.
    std::shared_ptr<const CompanionMenu> AskCompanion(IShellItemArray* items,
                                                      MenuConversation& started) const;

    ComPtr<IUnknown> site;
    // The answer of the last slow GetState: what the entry shows. Null while
    // there is none, and then the entry is hidden.
    std::shared_ptr<const CompanionMenu> menu;
    // The conversation menu's request started, for the commands picked from
    // it.
    MenuConversation conversation;
};
