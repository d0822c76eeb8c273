; The players' installer, built by makensis (cmake/windows_package.cmake defines the paths).
; It installs the launcher for the player alone, by default under the local application data
; folder, which needs no administrator rights. A folder the player cannot write (Program Files)
; offers to start the installer again as administrator; the installed launcher then restarts
; itself elevated when it needs to, as it does anywhere it cannot write.
;
;   setup.exe /S /D=C:\Jogos\LorvOnline     a silent install into that folder (/D comes last)
;   Uninstall.exe /S [/KEEP]                a silent removal; /KEEP keeps the game's files
; A 64-bit installer for the 64-bit launcher: it runs wherever the launcher does (a 64-bit
; Wine has no 32-bit side) and sees the registry and folders as the launcher does.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "nsDialogs.nsh"

!define PRODUCT "LorvOnline"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SETTINGS_KEY "Software\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\${PRODUCT}"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1046 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do ${PRODUCT}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "MIT License"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartLauncher
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.GameFilesPage un.GameFilesLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "PortugueseBR"

; ---- install ----

; The launcher writes the game's files into its folder: a folder the player cannot write would
; fail at the first update. Offer the administrator's installer instead.
Function CheckFolder
    ClearErrors
    CreateDirectory "$INSTDIR"
    FileOpen $0 "$INSTDIR\.lorv_write_test.tmp" w
    ${IfNot} ${Errors}
        FileClose $0
        Delete "$INSTDIR\.lorv_write_test.tmp"
        Return
    ${EndIf}
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "Sem permissao de escrita em $INSTDIR.$\n$\nInstalar como administrador?" /SD IDNO IDYES elevate
    Abort
elevate:
    ExecShell "runas" "$EXEPATH" "/D=$INSTDIR"
    Quit
FunctionEnd

; Started from its own folder, which is where it keeps the game.
Function StartLauncher
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\LorvOnline.exe"'
FunctionEnd

Section "LorvOnline"
    SetOutPath "$INSTDIR"
    File "${EXE}"
    File "${ICON}"
    File /oname=LICENSE.txt "${LICENSE}"
    File "${NOTICES}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; The shortcut's working folder is the output folder: the install folder.
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\LorvOnline.exe" "" "$INSTDIR\lorv.ico" 0

    WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lorv.ico"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; ---- uninstall ----

Var KeepGameFiles
Var KeepBox

Function un.onInit
    StrCpy $KeepGameFiles 0
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/KEEP" $1
    ${IfNot} ${Errors}
        StrCpy $KeepGameFiles 1
    ${EndIf}
FunctionEnd

Function un.GameFilesPage
    !insertmacro MUI_HEADER_TEXT "Arquivos do jogo" "O launcher baixou os arquivos do jogo nesta pasta."
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 24u "Pasta: $INSTDIR"
    Pop $0
    ${NSD_CreateCheckbox} 0 30u 100% 12u "Manter os arquivos do jogo (para reinstalar sem baixar tudo de novo)"
    Pop $KeepBox
    nsDialogs::Show
FunctionEnd

Function un.GameFilesLeave
    ${NSD_GetState} $KeepBox $0
    ${If} $0 == ${BST_CHECKED}
        StrCpy $KeepGameFiles 1
    ${EndIf}
FunctionEnd

; A folder that holds more than the game (a drive, the user's own folders) is never emptied.
Function un.IsSharedFolder
    Exch $0
    Push $1
    StrCpy $1 0
    ${GetRoot} "$0" $2
    ${If} "$0" == "$2"
    ${OrIf} "$0" == "$2\"
    ${OrIf} "$0" == "$WINDIR"
    ${OrIf} "$0" == "$PROGRAMFILES"
    ${OrIf} "$0" == "$PROGRAMFILES64"
    ${OrIf} "$0" == "$PROFILE"
    ${OrIf} "$0" == "$DESKTOP"
    ${OrIf} "$0" == "$DOCUMENTS"
    ${OrIf} "$0" == "$LOCALAPPDATA"
    ${OrIf} "$0" == "$APPDATA"
        StrCpy $1 1
    ${EndIf}
    Pop $0
    Exch $1
FunctionEnd

Section "Uninstall"
    Delete "$INSTDIR\LorvOnline.exe"
    Delete "$INSTDIR\LorvOnline.exe.old"
    Delete "$INSTDIR\lorv.ico"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\THIRD_PARTY_NOTICES.txt"
    Delete "$INSTDIR\Uninstall.exe"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "${SETTINGS_KEY}"

    ${If} $KeepGameFiles == 0
        Push "$INSTDIR"
        Call un.IsSharedFolder
        Pop $0
        ${If} $0 == 0
            ; What the launcher downloaded and wrote (the game, its log, its news cache).
            RMDir /r "$INSTDIR"
        ${EndIf}
    ${EndIf}
    RMDir "$INSTDIR"
SectionEnd
