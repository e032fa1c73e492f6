@echo off
rem Takes RiVudezer off the context menu and removes its registration,
rem leaving nothing of it behind; the opposite of install.cmd.
rem
rem   uninstall.cmd [/user | /machine] [/folders] [path\RiVudezer.dll]
rem
rem Use the same scope as the install. The handler comes off the folders'
rem menu too whether /folders is given or not; it is accepted so that the
rem install's options serve here as they are. The running companion is asked to
rem stop first, so that the installation's files can be removed afterwards.
rem Keys shared with other programs (the handler lists of files and folders)
rem are removed only when RiVudezer's entry was the last thing in them.
rem Exit code: 0 done, 1 a step failed, 2 wrong arguments.
setlocal EnableExtensions
set "SCOPE=user"
set "DLL="

:arguments
if "%~1"=="" goto chosen
if /i "%~1"=="/user" (
    set "SCOPE=user"
) else if /i "%~1"=="/machine" (
    set "SCOPE=machine"
) else if /i "%~1"=="/folders" (
    rem always removed
) else (
    if defined DLL (
        echo uninstall: more than one DLL given 1>&2
        exit /b 2
    )
    set "DLL=%~f1"
)
shift
goto arguments

:chosen
if not defined DLL set "DLL=%~dp0RiVudezer.dll"
for %%D in ("%DLL%") do set "FOLDER=%%~dpD"
set "CLSID={91E45811-E75C-45EE-8E05-D9FA711EDA19}"
set "APPROVED=HKLM\Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved"
set "RESULT=0"
if "%SCOPE%"=="machine" (set "CLASSES=HKLM\Software\Classes") else (set "CLASSES=HKCU\Software\Classes")

if exist "%FOLDER%RaVedozud.exe" "%FOLDER%RaVedozud.exe" --stop

set "HANDLERS=%CLASSES%\*\shellex\ContextMenuHandlers"
reg query "%HANDLERS%\RiVudezer" /reg:64 >nul 2>&1
if errorlevel 1 goto detached
reg delete "%HANDLERS%\RiVudezer" /f /reg:64 >nul
if errorlevel 1 set "RESULT=1"
set "KEY=%HANDLERS%"
call :remove_if_empty
set "KEY=%CLASSES%\*\shellex"
call :remove_if_empty
set "KEY=%CLASSES%\*"
call :remove_if_empty
:detached

rem The folder entry of an install with /folders.
set "HANDLERS=%CLASSES%\Directory\shellex\ContextMenuHandlers"
reg query "%HANDLERS%\RiVudezer" /reg:64 >nul 2>&1
if errorlevel 1 goto folders_detached
reg delete "%HANDLERS%\RiVudezer" /f /reg:64 >nul
if errorlevel 1 set "RESULT=1"
set "KEY=%HANDLERS%"
call :remove_if_empty
set "KEY=%CLASSES%\Directory\shellex"
call :remove_if_empty
set "KEY=%CLASSES%\Directory"
call :remove_if_empty
:folders_detached

if "%SCOPE%"=="user" goto unregister_user
reg query "%APPROVED%" /v "%CLSID%" /reg:64 >nul 2>&1
if errorlevel 1 goto unregister_machine
reg delete "%APPROVED%" /v "%CLSID%" /f /reg:64 >nul
if errorlevel 1 set "RESULT=1"
:unregister_machine
if not exist "%DLL%" goto no_dll
regsvr32 /s /u "%DLL%"
if errorlevel 1 set "RESULT=1"
goto done

:unregister_user
if not exist "%DLL%" goto no_dll
regsvr32 /s /u /n /i:user "%DLL%"
if errorlevel 1 set "RESULT=1"
rem The registration leaves the user's class folders it may have created
rem itself; take them away too when nothing else is in them.
for %%K in (CLSID AppID TypeLib Interface) do (
    set "KEY=%CLASSES%\%%K"
    call :remove_if_empty
)
goto done

:no_dll
echo uninstall: %DLL% does not exist; its registration cannot be removed 1>&2
set "RESULT=1"

:done
if "%RESULT%"=="0" echo uninstall: RiVudezer is removed for the %SCOPE%
exit /b %RESULT%

rem Deletes the key named by KEY when it has no values and no subkeys left:
rem every line "reg query" prints is then the key's own name (some versions
rem print even that only when there is nothing else). The name goes through
rem a variable, not an argument, since it may end in the wildcard "*".
:remove_if_empty
set "FULL=%KEY:HKCU\=HKEY_CURRENT_USER\%"
set "FULL=%FULL:HKLM\=HKEY_LOCAL_MACHINE\%"
reg query "%KEY%" /reg:64 >nul 2>&1
if errorlevel 1 exit /b 0
set "OTHER=0"
for /f "delims=" %%L in ('reg query "%KEY%" /reg:64 2^>nul') do if /i not "%%L"=="%FULL%" set /a OTHER+=1
if "%OTHER%"=="0" reg delete "%KEY%" /f /reg:64 >nul 2>&1
exit /b 0
