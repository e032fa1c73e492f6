@echo off
rem Registers RiVudezer and attaches it to the context menu of every file.
rem
rem   install.cmd [/user | /machine] [/folders] [/into FOLDER] [path\RiVudezer.dll]
rem
rem /user (the default) registers for the current user only and needs no
rem administrator rights; /machine registers for every user of the machine
rem and adds the handler to the list of approved shell extensions. /folders
rem attaches the handler to the context menu of folders as well. The DLL
rem defaults to the one beside this script; the companion RaVedozud.exe and
rem its menu definition RaVedozud.menu belong in the same folder.
rem
rem /into FOLDER first copies the DLL, the companion, its menu definition,
rem these scripts and replacefile.exe into FOLDER (created when missing) and
rem registers the copy there: the way to install or upgrade. The running
rem companion there is stopped first; a DLL that a process holds (Explorer
rem keeps the handler loaded) is moved aside and removed at the next restart,
rem and windows opened afterwards use the new handler.
rem Exit code: 0 done, 1 a step failed, 2 wrong arguments.
setlocal EnableExtensions
rem %~dp0 names the current folder inside a called label: keep the script's.
set "HERE=%~dp0"
set "SCOPE=user"
set "DLL="
set "INTO="
set "FOLDERS=0"

:arguments
if "%~1"=="" goto chosen
if /i "%~1"=="/into" goto into_argument
if /i "%~1"=="/user" (
    set "SCOPE=user"
) else if /i "%~1"=="/machine" (
    set "SCOPE=machine"
) else if /i "%~1"=="/folders" (
    set "FOLDERS=1"
) else (
    if defined DLL (
        echo install: more than one DLL given 1>&2
        exit /b 2
    )
    set "DLL=%~f1"
)
shift
goto arguments

:into_argument
if "%~2"=="" (
    echo install: /into needs a folder 1>&2
    exit /b 2
)
set "INTO=%~f2"
shift
shift
goto arguments

:chosen
if not defined DLL set "DLL=%HERE%RiVudezer.dll"
rem No path is echoed inside a parenthesised block: a ")" in it, as in
rem "Program Files (x86)", would end the block.
if not exist "%DLL%" goto missing
if defined INTO call :copy_into
if errorlevel 1 goto copy_failed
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
set "WHERE=every file"
if "%FOLDERS%"=="0" goto attached
reg add "%CLASSES%\Directory\shellex\ContextMenuHandlers\RiVudezer" /ve /t REG_SZ /d "%CLSID%" /f /reg:64 >nul
if errorlevel 1 goto failed
set "WHERE=every file and folder"
:attached
echo install: RiVudezer is registered for the %SCOPE% and on the context menu of %WHERE%
if "%HELD%"=="1" echo install: the old handler is still loaded by a running program; windows opened from now on, or after Explorer restarts, use the new one
exit /b 0

rem Copies the kit into INTO and points DLL at the copy. A file that cannot
rem be overwritten because a process holds it is set aside by replacefile.exe
rem (exit code 3), which is then said at the end.
:copy_into
set "HELD=0"
for %%D in ("%DLL%") do set "KIT=%%~dpD"
if not exist "%INTO%\" mkdir "%INTO%"
if not exist "%INTO%\" exit /b 1
if exist "%INTO%\RaVedozud.exe" "%INTO%\RaVedozud.exe" --stop
call :replace "%DLL%" "%INTO%\RiVudezer.dll"
if errorlevel 1 exit /b 1
call :replace "%KIT%RaVedozud.exe" "%INTO%\RaVedozud.exe"
if errorlevel 1 exit /b 1
call :replace "%KIT%RaVedozud.menu" "%INTO%\RaVedozud.menu"
if errorlevel 1 exit /b 1
call :replace "%HERE%install.cmd" "%INTO%\install.cmd"
if errorlevel 1 exit /b 1
call :replace "%HERE%uninstall.cmd" "%INTO%\uninstall.cmd"
if errorlevel 1 exit /b 1
call :replace "%HERE%replacefile.exe" "%INTO%\replacefile.exe"
if errorlevel 1 exit /b 1
set "DLL=%INTO%\RiVudezer.dll"
exit /b 0

:replace
if not exist "%~1" exit /b 0
"%HERE%replacefile.exe" "%~1" "%~2"
if errorlevel 4 exit /b 1
if errorlevel 3 goto replaced_held
if errorlevel 1 exit /b 1
exit /b 0
:replaced_held
set "HELD=1"
exit /b 0

:copy_failed
echo install: copying RiVudezer into %INTO% failed 1>&2
exit /b 1

:failed
echo install: registering %DLL% for the %SCOPE% failed 1>&2
exit /b 1

:missing
echo install: %DLL% does not exist 1>&2
exit /b 2
