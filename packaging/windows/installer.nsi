; The Windows installer: one user's own installation, which needs no
; administrator rights. It puts the updater, its images and the licence in the
; user's programs folder, a Start menu entry, and an uninstaller that Windows
; lists among the installed apps; removing it takes away exactly those.
;
; scripts/build-windows runs makensis on it with
;   -DVERSION=<major.minor>       the updater's version
;   -DSTAGE=<folder>              the folder the zip is made of (the .exe,
;                                 Resources\, LICENSE.txt)
;   -DICON=<Updater.ico>          the updater's icon
;   -DOUTFILE=<setup .exe>        where the installer goes

!ifndef VERSION | STAGE | ICON | OUTFILE
    !error "VERSION, STAGE, ICON and OUTFILE must be defined"
!endif

!define APP_NAME "Toskel Effector System Updater"
!define EXE_NAME "ToskelEffectorSystemUpdater.exe"
!define PUBLISHER "Toskel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ToskelEffectorSystemUpdater"
; The Start menu entry, in the user's own Start menu.
!define SHORTCUT "$SMPROGRAMS\${APP_NAME}.lnk"

Unicode true
; The updater is a 64-bit program; so is the installer, which then sees the
; same folders and registry the updater does.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

Name "${APP_NAME}"
OutFile "${OUTFILE}"
; Per user: the user's own programs folder, Start menu and registry, which
; need no elevation.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP_NAME} ${VERSION} installer"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "GNU General Public License v3 or later"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    SetShellVarContext current
FunctionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    File "${STAGE}\${EXE_NAME}"
    File "${STAGE}\LICENSE.txt"
    SetOutPath "$INSTDIR\Resources"
    File "${STAGE}\Resources\BOOT.BIN"
    File "${STAGE}\Resources\FS.BIN"
    File "${STAGE}\Resources\MAIN.BIN"
    SetOutPath "$INSTDIR"

    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; The entry starts the updater in its own folder, with the icon its .exe
    ; carries.
    CreateShortCut "${SHORTCUT}" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0

    ; Windows' list of installed apps reads these.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Only the files the installer put there, by name: the folder goes only when
; nothing else is left in it, so a folder chosen by hand that holds other
; files keeps them. The update records are the user's own and live elsewhere
; (%LOCALAPPDATA%\Toskel Effector System Updater): they stay.
Section "Uninstall"
    ; The .exe first: Windows keeps a running program's file, and an updater
    ; that is open (perhaps writing the pedal) is left whole, with its entry
    ; and key, rather than half removed.
    ClearErrors
    Delete "$INSTDIR\${EXE_NAME}"
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONEXCLAMATION "Close ${APP_NAME}, then uninstall it again." /SD IDOK
        Abort "${APP_NAME} is running"
    ${EndIf}

    Delete "${SHORTCUT}"
    Delete "$INSTDIR\Resources\BOOT.BIN"
    Delete "$INSTDIR\Resources\FS.BIN"
    Delete "$INSTDIR\Resources\MAIN.BIN"
    RMDir "$INSTDIR\Resources"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"

    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
