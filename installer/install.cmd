@echo off
rem Registers RiVudezer and attaches it to the context menu of every file.
rem
rem   install.cmd [/user | /machine] [path\RiVudezer.dll]
rem
rem /user (the default) registers for the current user only and needs no
rem administrator rights; /machine registers for every user of the machine
rem and adds the handler to the list of approved shell extensions. The DLL
rem defaults to the one beside this script; the companion RaVedozud.exe and
rem its menu definition RaVedozud.menu belong in the same folder.
rem Exit code: 0 done, 1 a registration step failed, 2 wrong arguments.
setlocal EnableExtensions
set "SCOPE=user"
set "DLL="

:arguments
if "%~1"=="" goto chosen
if /i "%~1"=="/user" (
    set "SCOPE=user"
) else if /i "%~1"=="/machine" (
    set "SCOPE=machine"
) else (
    if defined DLL (
        echo install: more than one DLL given 1>&2
        exit /b 2
    )
    set "DLL=%~f1"
)
shift
goto arguments

:chosen
if not defined DLL set "DLL=%~dp0RiVudezer.dll"
rem No path is echoed inside a parenthesised block: a ")" in it, as in
rem "Program Files (x86)", would end the block.
if not exist "%DLL%" goto missing
set "CLSID={91E45811-E75C-45EE-8E05-D9FA711EDA19}"
set "APPROVED=HKLM\Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved"
if "%SCOPE%"=="machine" goto machine

set "CLASSES=HKCU\Software\Classes"
regsvr32 /s /n /i:user "%DLL%"
if errorlevel 1 goto failed
goto attach

:machine
set "CLASSES=HKLM\Software\Classes"
regsvr32 /s "%DLL%"
if errorlevel 1 goto failed
rem Where the shell enforces the approved list, it trusts only machine-wide
rem entries; a per-user install cannot approve itself, so it writes none.
reg add "%APPROVED%" /v "%CLSID%" /t REG_SZ /d "RiVudezer" /f /reg:64 >nul
if errorlevel 1 goto failed

:attach
reg add "%CLASSES%\*\shellex\ContextMenuHandlers\RiVudezer" /ve /t REG_SZ /d "%CLSID%" /f /reg:64 >nul
if errorlevel 1 goto failed
echo install: RiVudezer is registered for the %SCOPE% and on the context menu of every file
exit /b 0

:failed
echo install: registering %DLL% for the %SCOPE% failed 1>&2
exit /b 1

:missing
echo install: %DLL% does not exist 1>&2
exit /b 2
