# The server's fixed identifiers and names for everything outside the C++
# code: the MSI's registry rows, install.cmd and uninstall.cmd, and the
# values scripts read from the build tree (Identifiers.sh, for scripts/demo).
# identifiers/Identifiers.h, server/RiVudezer.idl and the registry scripts in
# server/resources spell the same values and must agree with these; the
# registration tests check the first three against one another, the MSI test
# checks the rows the MSI writes against what the DLL's own registration
# writes, and the installer tests check what the scripts write against
# identifiers/Identifiers.h.
set(RIVUDEZER_CLSID "{91E45811-E75C-45EE-8E05-D9FA711EDA19}")
set(RIVUDEZER_PROGID "riVudezer.ZMRMenuHandler")
set(RIVUDEZER_APPID "{6EBE8494-BA2E-4BA3-99C4-610D4D13B350}")
set(RIVUDEZER_LIBID "{BA479EDC-8167-49A9-95A0-E09393D31ED4}")
# The interface Iasdf; also the class identifier of its proxy/stub.
set(RIVUDEZER_IID "{6F17D3F3-8EDE-4BDE-B9A6-1343079A4FD8}")
# The handler's key under the context-menu handlers of files and folders,
# and its text in the machine's list of approved shell extensions.
set(RIVUDEZER_HANDLER_NAME "RiVudezer")

# The MSI's upgrade codes: fixed for the life of the product, so that a newer
# package replaces an older one. Per machine and per user are two products.
set(RIVUDEZER_UPGRADE_CODE_MACHINE "{BBF61C9E-B585-4F8A-AD5F-8C68BF07EF5E}")
set(RIVUDEZER_UPGRADE_CODE_USER "{B413295C-4044-4E73-992D-E632B3087470}")
