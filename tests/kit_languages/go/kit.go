// The kit's declarations for Go: RiVudezerKit.dll's functions by name, the
// constants this companion uses and RvKitOptions, under the header's names.
// Every function and callback is __stdcall, the one x64 convention, which
// syscall's Call and NewCallback use; this file is for windows/amd64, where
// an RvKitEntry (64-bit) fits one argument.

package main

import (
	"syscall"
	"unsafe"
)

const (
	RVKIT_OK                  = 0
	RVKIT_E_ALREADY_RUNNING   = -8
	RVKIT_VERSION             = 0x00020000
	RVKIT_TOP                 = 0x7FFFFFFFFFFFFFFF
	RVKIT_ENTRY_ENABLED       = 0x1
	RVKIT_INFINITE            = 0xFFFFFFFF
	RVKIT_INSTALLER_NONE      = 0
	RVKIT_INSTALLER_UNINSTALL = 2
	RVKIT_EXIT_NOT_IN_TIME    = 2
)

var (
	kitDLL                  = syscall.NewLazyDLL("RiVudezerKit.dll")
	rvKitCreateVersioned    = kitDLL.NewProc("RvKitCreateVersioned")
	rvKitStart              = kitDLL.NewProc("RvKitStart")
	rvKitDestroy            = kitDLL.NewProc("RvKitDestroy")
	rvKitHandleCommandLine  = kitDLL.NewProc("RvKitHandleCommandLine")
	rvKitClaimInstance      = kitDLL.NewProc("RvKitClaimInstance")
	rvKitWaitForStopRequest = kitDLL.NewProc("RvKitWaitForStopRequest")
	rvKitRequestGetPath     = kitDLL.NewProc("RvKitRequestGetPath")
	rvKitRequestGetMenuTag  = kitDLL.NewProc("RvKitRequestGetMenuTag")
	rvKitMenuSetTag         = kitDLL.NewProc("RvKitMenuSetTag")
	rvKitMenuSetTitle       = kitDLL.NewProc("RvKitMenuSetTitle")
	rvKitMenuAddItem        = kitDLL.NewProc("RvKitMenuAddItem")
	rvKitMenuAddSubmenu     = kitDLL.NewProc("RvKitMenuAddSubmenu")
	rvKitCommandGetTag      = kitDLL.NewProc("RvKitCommandGetTag")
	rvKitCommandGetRequest  = kitDLL.NewProc("RvKitCommandGetRequest")
	rvKitUpdateEntry        = kitDLL.NewProc("RvKitUpdateEntry")
	rvKitResultText         = kitDLL.NewProc("RvKitResultText")
)

// RvKitOptions, member for member; the callbacks are NewCallback's.
type rvKitOptions struct {
	size         uint32
	onMenu       uintptr
	onCommand    uintptr
	onMenuClosed uintptr
	onEvent      uintptr
	context      uintptr
	programName  *uint16
}

// RvKitEvent, as far as this program reads it.
type rvKitEvent struct {
	size        uint32
	kind        uint32
	number      uint32
	systemError uint32
	tag         uintptr
	text        *uint16
}

// call calls a kit function and returns its RvKitResult. A pointer passed
// as a uintptr stays where it is until the call returns (uintptrescapes).
//
//go:uintptrescapes
func call(function *syscall.LazyProc, arguments ...uintptr) int32 {
	result, _, _ := function.Call(arguments...)
	return int32(result)
}

// wide is s as the zero-terminated UTF-16 the kit reads; the kit copies it
// before the call returns.
func wide(s string) *uint16 {
	p, err := syscall.UTF16PtrFromString(s)
	if err != nil { // s holds a zero
		p, _ = syscall.UTF16PtrFromString("")
	}
	return p
}

// goString copies a string the kit owns (valid until the callback returns).
func goString(p *uint16) string {
	if p == nil {
		return ""
	}
	n := 0
	for *(*uint16)(unsafe.Add(unsafe.Pointer(p), 2*n)) != 0 {
		n++
	}
	return syscall.UTF16ToString(unsafe.Slice(p, n))
}

// resultText is RvKitResultText's text for result, for the log. The text is
// the kit's static memory, which Go's collector never moves or frees: the
// returned address is read as the pointer it is.
func resultText(result int32) string {
	text, _, _ := rvKitResultText.Call(uintptr(result))
	return goString(*(**uint16)(unsafe.Pointer(&text)))
}
