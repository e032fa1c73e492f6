# The server's fixed identifiers and names, written here only. Everything
# else is made from them at configure time: identifiers/IdentifierValues.h
# (for the C and C++ code, through identifiers/Identifiers.h), the interface
# definition (server/RiVudezer.idl.in) and the class's registry script
# (server/resources/LumoDesktopIntegration.rgs.in), the MSI's registry rows,
# install.cmd and uninstall.cmd, and the values scripts read from the build
# tree (Identifiers.sh, for scripts/demo). The registration tests compare what
# registration writes with the generated values, and the MSI test compares
# the rows the MSI writes with what the DLL's own registration writes.
set(RIVUDEZER_CLSID "{91E45811-E75C-45EE-8E05-D9FA711EDA19}")
# The packaged command of the Windows 11 menu: declared by the package's
# manifest (installer/AppxManifest.xml.in), not by the DLL's registration.
set(RIVUDEZER_COMMAND_CLSID "{41F86351-7022-49CB-9110-6738EB774CD1}")
# The sparse package that declares it: its identity's name (its publisher
# follows the product's maker, installer/msix.py).
set(RIVUDEZER_PACKAGE_NAME "RiVudezer.FileExplorerMenu")
set(RIVUDEZER_PROGID "riVudezer.ZMRMenuHandler")
# The class's description: its ProgID's default value and the coclass's help string.
set(RIVUDEZER_CLASS_DESCRIPTION "Corvane Shell Integration")
set(RIVUDEZER_APPID "{6EBE8494-BA2E-4BA3-99C4-610D4D13B350}")
set(RIVUDEZER_LIBID "{BA479EDC-8167-49A9-95A0-E09393D31ED4}")
set(RIVUDEZER_LIBRARY_DESCRIPTION "RiVudezer 1.0 Type Library")
# The interface Iasdf; also the class identifier of its proxy/stub.
set(RIVUDEZER_IID "{6F17D3F3-8EDE-4BDE-B9A6-1343079A4FD8}")
# The type library's coclass asdf, which the module does not serve.
set(RIVUDEZER_ASDF_CLSID "{028BB293-F7B6-468E-82B9-EDC1BB7E82DE}")
# The handler's key under the context-menu handlers of files and folders,
# and its text in the machine's list of approved shell extensions.
set(RIVUDEZER_HANDLER_NAME "RiVudezer")

# The MSI's upgrade codes: fixed for the life of the product, so that a newer
# package replaces an older one. Per machine and per user are two products.
# A vendor's product has upgrade codes of its own (-D, or scripts/package's
# options): packages that share one replace each other.
set(RIVUDEZER_UPGRADE_CODE_MACHINE "{BBF61C9E-B585-4F8A-AD5F-8C68BF07EF5E}" CACHE STRING
    "The machine MSI's upgrade code")
set(RIVUDEZER_UPGRADE_CODE_USER "{B413295C-4044-4E73-992D-E632B3087470}" CACHE STRING
    "The per-user MSI's upgrade code")
