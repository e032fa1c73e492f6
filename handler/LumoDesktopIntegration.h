#pragma once

// The context-menu handler that Explorer drives on a right-click. It has no
// menu of its own: it asks the companion process for one, shows it at the
// top of the host's menu and forwards the chosen entry's number.

#include "link/MenuConversation.h"
#include "link/MenuUpdateTarget.h"
#include "platform/Raii.h"
#include "identifiers/Identifiers.h"
#include "com/ComObject.h"

#include <shlobj.h>

#include <memory>
#include <optional>
#include <string>

class CLumoDesktopIntegration
    : public IContextMenu,
      public IShellExtInit,
      public rvcom::CComObjectRootEx<rvcom::CComSingleThreadModel>,
      public rvcom::CComCoClass<CLumoDesktopIntegration, &CLSID_LumoDesktopIntegration>
{
  public:
    RVCOM_BEGIN_COM_MAP(CLumoDesktopIntegration)
    RVCOM_COM_INTERFACE_ENTRY(IContextMenu)
    RVCOM_COM_INTERFACE_ENTRY(IShellExtInit)
    RVCOM_END_COM_MAP()

    CLumoDesktopIntegration() = default;
    // Not virtual: the object wrapper adds the virtual destructor, after
    // BuildMenuFromReply in the primary table.
    ~CLumoDesktopIntegration();

    // IContextMenu
    STDMETHODIMP QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                  UINT uFlags) override;
    // Sends the offset of the entry picked from this object's menu. Fails,
    // sending nothing, with E_INVALIDARG for a verb that is not an offset or
    // an offset beyond the entries the menu reported; with
    // MenuNotServedError (HRESULT_FROM_WIN32(ERROR_INVALID_STATE), 0x8007139F,
    // link/MenuExchange.h) when the menu holds no answer of the companion's
    // (none was built, or it shows the placeholder) or when another window or
    // process has asked the companion for a menu since; and with
    // CompanionGoneError (HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED),
    // 0x8007042B) when the companion's process that answered the menu has
    // ended since (stopped, upgraded, crashed; a new instance does not know
    // the menu), in which case no companion is started either. Returns
    // within 1.5 s whatever else uses the link (CommandTurnLimitMs).
    STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* pici) override;
    STDMETHODIMP GetCommandString(UINT_PTR idCmd, UINT uType, UINT* pReserved, CHAR* pszName,
                                  UINT cchMax) override;

    // Turns the companion's reply, complete in the receive section, into
    // entries of hostMenu; returns the number of command identifiers the
    // reply's tree numbers. Throws the XML error for a reply it cannot use.
    // On its own it inserts the whole tree and shows an error status itself;
    // QueryContextMenu builds through the right-click's own context instead.
    virtual UINT BuildMenuFromReply(HMENU hostMenu, UINT firstCommandId);

    // IShellExtInit
    STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj,
                            HKEY hkeyProgID) override;

  private:
    // One right-click's build: the host's menu and its range of command
    // identifiers (entries numbered beyond the last are left out), and where
    // an error status goes, to be shown once the reply is acknowledged.
    struct RightClick
    {
        HMENU hostMenu = nullptr;
        UINT firstCommandId = 0;
        UINT lastCommandId = ~0u;
        std::optional<std::wstring>* statusToShow = nullptr;
    };

    HRESULT AddCompanionMenu(HMENU hmenu, UINT idCmdFirst, UINT idCmdLast,
                             std::optional<std::wstring>& statusToShow);
    // The number of identifiers the reply numbers; 0 for a reply that cannot
    // be used (nothing of it is left in the menu); nothing for a reply that
    // answers no menu request.
    std::optional<UINT> BuildMenuFromReply(const RightClick& rightClick, const wchar_t* replyText);
    bool IsEligibleContentType() const;

    // Set by InvokeCommand; from then on this object adds no menu.
    bool commandInvoked = false;
    // Full path of the first selected file.
    CoTaskString selectedPath;
    // The number of command identifiers the last QueryContextMenu reported to
    // the host: the offsets below it are this object's entries.
    UINT commandsReported = 0;
    // What the update thread serves for this object's latest menu, shared
    // with the link; the object's release stops a thread that still serves
    // it.
    std::shared_ptr<MenuUpdateTarget> menuUpdates;
    // The conversation the last QueryContextMenu's request started, kept
    // when the companion answered it; none otherwise.
    MenuConversation conversation;
};
