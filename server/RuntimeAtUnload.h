#pragma once

// What the C++ run-time linked into this module keeps for as long as the
// module is loaded and does not give back by itself when it is unloaded
// while the process lives on: the exception-handling library's emergency
// pool (about 71 KB, taken from the heap as the module loads, for throwing
// when the heap is exhausted). A host that loads and unloads the module all
// day would otherwise lose that much at every unload.

// Called only for an unload by FreeLibrary (DLL_PROCESS_DETACH with no
// reserved pointer), never at process exit: by then no code of the module
// runs and none will, so nothing can reach what is freed. It only frees
// heap memory: no wait, no other module's code beyond the C run-time the
// module imports, which stays loaded until this module has gone.
void ReleaseRuntimeAtUnload() noexcept;
