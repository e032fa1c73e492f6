// A companion in Go on RiVudezerKit.dll: "Seconds shown" is a live entry
// that a goroutine updates every half second until its menu closes; "Say
// hello" and "More" > "Say goodbye" are commands, known by their tags. What
// it does goes to RaVedozud.log beside the program.

package main

import (
	"fmt"
	"os"
	"path/filepath"
	"strings"
	"sync"
	"syscall"
	"time"
	"unsafe"
)

// The entries' tags.
const (
	tagSeconds = 1
	tagHello   = 7
	tagGoodbye = 9
)

var (
	kit uintptr // the RvKit, set before RvKitStart

	// Each menu's tag, and what tells its goroutine that it has closed:
	// used by the callbacks alone, which the kit runs one at a time.
	menus    = map[uintptr]chan struct{}{}
	lastMenu uintptr

	logLock sync.Mutex
	logPath = func() string {
		program, _ := os.Executable()
		return strings.TrimSuffix(program, filepath.Ext(program)) + ".log"
	}()

	// The callbacks as stdcall function pointers, made once: a process
	// may make only so many.
	onMenu       = syscall.NewCallback(menuCallback)
	onCommand    = syscall.NewCallback(commandCallback)
	onMenuClosed = syscall.NewCallback(menuClosedCallback)
	onEvent      = syscall.NewCallback(eventCallback)
)

func logLine(format string, arguments ...interface{}) {
	logLock.Lock()
	defer logLock.Unlock()
	if file, err := os.OpenFile(logPath, os.O_APPEND|os.O_CREATE|os.O_WRONLY, 0o644); err == nil {
		fmt.Fprintf(file, format+"\r\n", arguments...)
		file.Close()
	}
}

func requestPath(request uintptr) string {
	var path *uint16
	if call(rvKitRequestGetPath, request, uintptr(unsafe.Pointer(&path))) != RVKIT_OK {
		return ""
	}
	return goString(path)
}

func menuCallback(menu, request, context uintptr) uintptr {
	path := requestPath(request)
	lastMenu++
	tag := lastMenu
	closed := make(chan struct{})
	menus[tag] = closed
	call(rvKitMenuSetTag, menu, tag)

	var seconds, more uint64
	call(rvKitMenuSetTitle, menu, uintptr(unsafe.Pointer(wide("Go companion"))))
	call(rvKitMenuAddItem, menu, RVKIT_TOP, uintptr(unsafe.Pointer(wide("Seconds shown: 0"))), 0,
		tagSeconds, uintptr(unsafe.Pointer(&seconds)))
	call(rvKitMenuAddItem, menu, RVKIT_TOP, uintptr(unsafe.Pointer(wide("Say hello"))),
		RVKIT_ENTRY_ENABLED, tagHello, 0)
	call(rvKitMenuAddSubmenu, menu, RVKIT_TOP, uintptr(unsafe.Pointer(wide("More"))),
		RVKIT_ENTRY_ENABLED, 0, uintptr(unsafe.Pointer(&more)))
	call(rvKitMenuAddItem, menu, uintptr(more), uintptr(unsafe.Pointer(wide("Say goodbye"))),
		RVKIT_ENTRY_ENABLED, tagGoodbye, 0)
	logLine("menu %s", path)
	go showSeconds(seconds, closed)
	return 0
}

// showSeconds updates the entry from a goroutine until its menu closes.
func showSeconds(entry uint64, closed chan struct{}) {
	start := time.Now()
	ticker := time.NewTicker(500 * time.Millisecond)
	defer ticker.Stop()
	for {
		select {
		case <-closed:
			return
		case now := <-ticker.C:
			caption := fmt.Sprintf("Seconds shown: %.1f", now.Sub(start).Seconds())
			result := call(rvKitUpdateEntry, kit, uintptr(entry),
				uintptr(unsafe.Pointer(wide(caption))), RVKIT_ENTRY_ENABLED, RVKIT_ENTRY_ENABLED)
			if result != RVKIT_OK { // RVKIT_E_STALE: the menu has closed
				logLine("update: %s", resultText(result))
				return
			}
		}
	}
}

func commandCallback(command, context uintptr) uintptr {
	var tag, request uintptr
	if call(rvKitCommandGetTag, command, uintptr(unsafe.Pointer(&tag))) == RVKIT_OK &&
		call(rvKitCommandGetRequest, command, uintptr(unsafe.Pointer(&request))) == RVKIT_OK {
		logLine("command %d %s", tag, requestPath(request))
	}
	return 0
}

func menuClosedCallback(request, context uintptr) uintptr {
	var tag uintptr
	call(rvKitRequestGetMenuTag, request, uintptr(unsafe.Pointer(&tag)))
	if closed, ok := menus[tag]; ok {
		close(closed)
		delete(menus, tag)
	}
	logLine("closed %s", requestPath(request))
	return 0
}

// eventCallback logs what the kit did that no other callback shows; an
// event's kind and text are informational.
func eventCallback(event, context uintptr) uintptr {
	e := *(**rvKitEvent)(unsafe.Pointer(&event))
	logLine("event %d %d %s", e.kind, e.number, goString(e.text))
	return 0
}

func main() {
	var installer, exitCode uint32
	if call(rvKitHandleCommandLine, 0, uintptr(unsafe.Pointer(&installer)),
		uintptr(unsafe.Pointer(&exitCode))) != RVKIT_OK {
		os.Exit(3)
	}
	if installer != RVKIT_INSTALLER_NONE { // --stop or --uninstall: done
		if installer == RVKIT_INSTALLER_UNINSTALL && exitCode != RVKIT_EXIT_NOT_IN_TIME {
			os.Remove(logPath)
		}
		os.Exit(int(exitCode))
	}

	options := rvKitOptions{onMenu: onMenu, onCommand: onCommand, onMenuClosed: onMenuClosed,
		onEvent: onEvent, programName: wide("Go companion")}
	options.size = uint32(unsafe.Sizeof(options))
	if result := call(rvKitCreateVersioned, RVKIT_VERSION, uintptr(unsafe.Pointer(&options)),
		uintptr(unsafe.Pointer(&kit))); result != RVKIT_OK {
		logLine("create: %s", resultText(result))
		os.Exit(3)
	}
	// The kit holds the instance on a thread of its own: no goroutine needs
	// to stay on one system thread for it.
	claimed := call(rvKitClaimInstance, kit)
	if claimed == RVKIT_OK {
		if result := call(rvKitStart, kit); result == RVKIT_OK {
			logLine("ready")
			call(rvKitWaitForStopRequest, kit, RVKIT_INFINITE)
		} else {
			logLine("start: %s", resultText(result))
		}
	}
	call(rvKitDestroy, kit)
	if claimed != RVKIT_OK && claimed != RVKIT_E_ALREADY_RUNNING {
		os.Exit(3)
	}
}
