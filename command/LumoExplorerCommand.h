#pragma once

// The companion's entry in the first context menu of Windows 11, which shows
// only packaged commands: the same menu as the classic handler's, from the
// same exchange with the companion, as a tree of commands. Explorer drives
// it from the package's COM surrogate; it is read once per right-click and
// kept current, while Explorer holds the command, by the companion's
// updates for its conversation (link/UpdateThread.h), as the classic menu
// is.

#include "command/CommandTree.h"
#include "link/MenuUpdateTarget.h"
#include "identifiers/Identifiers.h"
#include "com/ComObject.h"
#include "platform/Raii.h"

#include <shobjidl.h>

#include <memory>

// How long GetState waits for the companion's menu. The new menu shows
// nothing at all until every command has answered, so this wait holds up the
// whole menu and not only our entry: a tenth of a second feels instant, a
// second is where a user notices the menu lagging. A healthy companion
// answers within the channel's first poll or two (100 ms apart).
inline constexpr DWORD CommandMenuReplyLimitMs = 1000;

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

    CLumoExplorerCommand() = default;
    // Not virtual: the object wrapper adds the virtual destructor. Stops the
    // updates of this command's menu.
    ~CLumoExplorerCommand();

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
    // The menu to show for the selection, or null for none; the updates of
    // a menu go to it from the moment the reply is acknowledged.
    std::shared_ptr<const CompanionMenu> AskCompanion(IShellItemArray* items);
    // The menu the entry shows now; null while there is none.
    std::shared_ptr<const CompanionMenu> Menu() const noexcept;
    // The updates of the menu asked for last; null when none were started.
    std::shared_ptr<MenuUpdateTarget> Updates() const noexcept;

    ComPtr<IUnknown> site;
    // Explorer calls from the threads of its choosing: the menu and its
    // updates' target are read and replaced under this lock.
    mutable SRWLOCK lock = SRWLOCK_INIT;
    // The answer of the last slow GetState: what the entry shows. Null while
    // there is none, and then the entry is hidden.
    std::shared_ptr<const CompanionMenu> menu;
    std::shared_ptr<MenuUpdateTarget> updates;
};
