; The players' installer, built by makensis (cmake/windows_package.cmake defines the paths).
; It installs the launcher for the player alone, by default under the local application data
; folder, which needs no administrator rights. A folder the player cannot write (Program Files)
; offers to start the installer again as administrator; the installed launcher then restarts
; itself elevated when it needs to, as it does anywhere it cannot write.
;
;   setup.exe /S /D=C:\Jogos\LorvOnline     a silent install into that folder (/D comes last)
;   Uninstall.exe /S [/KEEP]                a silent removal; /KEEP keeps the game's files
;
; The launcher keeps the game in its own folder, and the uninstaller removes only what is its
; own there: a chosen folder that holds other things gets a folder "LorvOnline" inside it. Both
; end with exit code 2, having changed nothing, while the launcher of that folder keeps running.
; A 64-bit installer for the 64-bit launcher: it runs wherever the launcher does (a 64-bit
; Wine has no 32-bit side) and sees the registry and folders as the launcher does.
Target amd64-unicode
ManifestDPIAware true
ManifestLongPathAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user
; A file that cannot be written fails the install (silently: at once), never skipped.
AllowSkipFiles off

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "nsDialogs.nsh"

!define PRODUCT "LorvOnline"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SETTINGS_KEY "Software\${PRODUCT}"
; The launcher's list of the game's files it installed (update/installed_files.h).
!define INSTALLED_LIST ".lorv_installed_files.txt"
; How long a silent run waits for the launcher of its folder to end, in seconds.
!define LAUNCHER_WAIT 30
; The exit code of a run that changed nothing (NSIS's own for "aborted by the script").
!define FAILED 2

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\${PRODUCT}"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1046 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1046 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do ${PRODUCT}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "${COPYRIGHT}"

; Both signed as they are made (scripts/windows_sign.sh): the uninstaller before the installer
; takes it in, the installer once written.
!ifdef SIGN
!uninstfinalize '"${SIGN}" sign "${SIGNING_DIR}" "%1" "Desinstalador do ${PRODUCT}" "${SIGN_URL}"' = 0
!finalize '"${SIGN}" sign "${SIGNING_DIR}" "%1" "Instalador do ${PRODUCT}" "${SIGN_URL}"' = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; The progress page shows its lines and stays until the player goes on: it names the folder
; installed into.
ShowInstDetails show
!define MUI_FINISHPAGE_NOAUTOCLOSE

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

; ---- both ----

; Whether the launcher of $INSTDIR runs, on the stack (1 or 0). Windows lets nobody write to a
; running program's file; the launcher may run from the name a self-update moved it to.
!macro LAUNCHER_RUNS un
Function ${un}LauncherRuns
    Push $0
    Push $1
    StrCpy $0 0
    ${If} ${FileExists} "$INSTDIR\${PRODUCT}.exe"
        ClearErrors
        FileOpen $1 "$INSTDIR\${PRODUCT}.exe" a
        ${If} ${Errors}
            StrCpy $0 1
        ${Else}
            FileClose $1
        ${EndIf}
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\${PRODUCT}.exe.old"
        ClearErrors
        FileOpen $1 "$INSTDIR\${PRODUCT}.exe.old" a
        ${If} ${Errors}
            StrCpy $0 1
        ${Else}
            FileClose $1
        ${EndIf}
    ${EndIf}
    Pop $1
    Exch $0
FunctionEnd
!macroend

; Waits until the launcher of $INSTDIR has ended: the player is asked to close it (Retry or
; Cancel); a silent run waits up to LAUNCHER_WAIT seconds. On the stack: 1 once it has ended,
; 0 when it still runs.
!macro WAIT_FOR_LAUNCHER un
Function ${un}WaitForLauncher
    Push $0
    Push $1
    StrCpy $1 0
    ${Do}
        Call ${un}LauncherRuns
        Pop $0
        ${If} $0 == 0
            StrCpy $0 1
            ${Break}
        ${EndIf}
        StrCpy $0 0
        ${If} ${Silent}
            ${If} $1 >= ${LAUNCHER_WAIT}
                ${Break}
            ${EndIf}
            Sleep 1000
            IntOp $1 $1 + 1
        ${ElseIfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "O ${PRODUCT} esta em execucao em $INSTDIR.$\n$\nFeche o launcher e clique em Repetir." IDRETRY`
            ${Break}
        ${EndIf}
    ${Loop}
    Pop $1
    Exch $0
FunctionEnd
!macroend

!insertmacro LAUNCHER_RUNS ""
!insertmacro LAUNCHER_RUNS "un."
!insertmacro WAIT_FOR_LAUNCHER ""
!insertmacro WAIT_FOR_LAUNCHER "un."

; ---- install ----

; A folder of our own: one that is empty, missing, or an install of ours (the launcher, or the
; game's files a removal kept) is taken as it is; any other gets "LorvOnline" inside it, so the
; game never mixes with other files and the uninstaller can leave them all in place.
Function OwnFolder
    ${If} ${FileExists} "$INSTDIR\${PRODUCT}.exe"
    ${OrIf} ${FileExists} "$INSTDIR\${INSTALLED_LIST}"
        Return
    ${EndIf}
    ${DirState} "$INSTDIR" $0
    ${If} $0 == 1
        StrCpy $0 "$INSTDIR" "" -1
        ${If} $0 == "\"
            StrCpy $INSTDIR "$INSTDIR" -1  ; a drive's root
        ${EndIf}
        StrCpy $INSTDIR "$INSTDIR\${PRODUCT}"
    ${EndIf}
FunctionEnd

Function .onInit
    ; A silent install shows no folder page: /D is taken here.
    ${If} ${Silent}
        Call OwnFolder
    ${EndIf}
FunctionEnd

; Leaving the folder page: the folder of our own, a launcher there that must end first, and a
; folder the player cannot write, where the launcher would fail at its first update (the
; administrator's installer is offered instead).
Function CheckFolder
    Call OwnFolder
    ; The page takes the folder from its text field again once it is left: the field says it.
    FindWindow $0 "#32770" "" $HWNDPARENT
    GetDlgItem $0 $0 1019
    SendMessage $0 ${WM_SETTEXT} 0 "STR:$INSTDIR"
    Call WaitForLauncher
    Pop $0
    ${If} $0 == 0
        Abort
    ${EndIf}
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
    Exec '"$INSTDIR\${PRODUCT}.exe"'
FunctionEnd

; Ends the install having changed nothing more, with the exit code of a failure.
!macro FAIL_INSTALL text
    DetailPrint "${text}"
    SetErrorLevel ${FAILED}
    MessageBox MB_OK|MB_ICONSTOP "${text}" /SD IDOK
    Abort
!macroend

Section "LorvOnline"
    DetailPrint "Pasta de instalacao: $INSTDIR"
    ; Again here: the player may have started it after leaving the folder page, and a silent
    ; install comes here first.
    Call WaitForLauncher
    Pop $0
    ${If} $0 == 0
        !insertmacro FAIL_INSTALL "O ${PRODUCT} continua em execucao em $INSTDIR: nada foi instalado."
    ${EndIf}

    SetOutPath "$INSTDIR"
    ClearErrors
    File "${EXE}"
    ${If} ${Errors}
        !insertmacro FAIL_INSTALL "Nao foi possivel gravar $INSTDIR\${PRODUCT}.exe."
    ${EndIf}
    File "${ICON}"
    File /oname=LICENSE.txt "${LICENSE}"
    File "${NOTICES}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; The shortcut's working folder is the output folder: the install folder.
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe" "" "$INSTDIR\lorv.ico" 0

    WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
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
    Call un.WaitForLauncher
    Pop $0
    ${If} $0 == 0
        SetErrorLevel ${FAILED}
        MessageBox MB_OK|MB_ICONSTOP "O ${PRODUCT} continua em execucao em $INSTDIR: nada foi removido." /SD IDOK
        Quit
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
    ${NSD_CreateLabel} 0 50u 100% 36u "Outros arquivos desta pasta, que nem o instalador nem o launcher criaram, ficam onde estao."
    Pop $0
    nsDialogs::Show
FunctionEnd

Function un.GameFilesLeave
    ${NSD_GetState} $KeepBox $0
    ${If} $0 == ${BST_CHECKED}
        StrCpy $KeepGameFiles 1
    ${EndIf}
FunctionEnd

; Whether a path of the launcher's list names a file inside $INSTDIR reached without a link, on
; the stack (1 or 0): relative (no leading "\", no drive or other ":"), no ".." segment, no
; folder on its way that is a link (a junction there would lead the deletion elsewhere), and
; short enough for NSIS's strings.
Function un.IsOwnPath
    Exch $0  ; the path
    Push $1  ; its length
    Push $2  ; the position
    Push $3  ; the character there
    Push $4  ; the segment so far
    Push $5  ; the answer
    StrCpy $5 0
    StrLen $1 "$0"
    StrLen $2 "$INSTDIR\$0.part"
    ${If} $1 == 0
    ${OrIf} $2 >= ${NSIS_MAX_STRLEN}
        Goto done
    ${EndIf}
    StrCpy $3 "$0" 1
    ${If} $3 == "\"
    ${OrIf} $3 == "/"
        Goto done
    ${EndIf}
    StrCpy $2 0
    StrCpy $4 ""
    ${Do}
        StrCpy $3 "$0" 1 $2
        ${If} $3 == ":"
            Goto done
        ${EndIf}
        ${If} $3 == "\"
        ${OrIf} $3 == "/"
        ${OrIf} $3 == ""
            ${If} $4 == ".."
                Goto done
            ${EndIf}
            ${If} $3 == ""
                ${Break}
            ${EndIf}
            ; A folder on the way: FILE_ATTRIBUTE_REPARSE_POINT (0x400) is a link.
            StrCpy $4 "$0" $2
            System::Call 'kernel32::GetFileAttributesW(w "$INSTDIR\$4") i .r4'
            ${If} $4 != -1
                IntOp $4 $4 & 0x400
                ${If} $4 != 0
                    Goto done
                ${EndIf}
            ${EndIf}
            StrCpy $4 ""
        ${Else}
            StrCpy $4 "$4$3"
        ${EndIf}
        IntOp $2 $2 + 1
    ${Loop}
    StrCpy $5 1
done:
    StrCpy $0 $5
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; Deletes the file $INSTDIR\{path on the stack}, when one is there, then each folder on its way
; that is empty now, the deepest first, up to (not including) $INSTDIR.
Function un.RemoveOwnFile
    Exch $0
    Push $1
    ${If} ${FileExists} "$INSTDIR\$0"
    ${AndIfNot} ${FileExists} "$INSTDIR\$0\*.*"
        Delete "$INSTDIR\$0"
        ${Do}
            ${GetParent} "$0" $0
            ${If} $0 == ""
                ${Break}
            ${EndIf}
            RMDir "$INSTDIR\$0"
        ${Loop}
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd

!macro REMOVE_OWN_FILE path
    Push "${path}"
    Call un.RemoveOwnFile
!macroend

; The game's files the launcher put in place or found current (its list: UTF-16LE, one path
; below the install folder a line, "\" between names), and their ".part" files. A line NSIS
; cannot hold whole is passed over, never cut into a shorter path.
Function un.RemoveListedFiles
    ClearErrors
    FileOpen $R0 "$INSTDIR\${INSTALLED_LIST}" r
    ${If} ${Errors}
        Return
    ${EndIf}
    StrCpy $R2 0  ; the first line: it starts with the byte-order mark
    StrCpy $R3 0  ; within a line too long to hold
    ${Do}
        ClearErrors
        FileReadUTF16LE $R0 $R1
        ${If} ${Errors}
            ${Break}
        ${EndIf}
        ${If} $R2 == 0
            StrCpy $R2 1
            StrCpy $0 "$R1" 1
            ${If} $0 == "${U+FEFF}"
                StrCpy $R1 "$R1" "" 1
            ${EndIf}
        ${EndIf}
        StrCpy $0 "$R1" "" -1
        ${If} $0 != "$\n"
            StrCpy $R3 1  ; no line end: the rest of this line comes next
            ${Continue}
        ${EndIf}
        ${If} $R3 == 1
            StrCpy $R3 0  ; the end of a line passed over
            ${Continue}
        ${EndIf}
        StrCpy $R1 "$R1" -1
        StrCpy $0 "$R1" "" -1
        ${If} $0 == "$\r"
            StrCpy $R1 "$R1" -1
        ${EndIf}
        Push $R1
        Call un.IsOwnPath
        Pop $0
        ${If} $0 == 1
            !insertmacro REMOVE_OWN_FILE "$R1"
            !insertmacro REMOVE_OWN_FILE "$R1.part"
        ${EndIf}
    ${Loop}
    FileClose $R0
FunctionEnd

Section "Uninstall"
    ; What the installer put there.
    !insertmacro REMOVE_OWN_FILE "${PRODUCT}.exe"
    !insertmacro REMOVE_OWN_FILE "lorv.ico"
    !insertmacro REMOVE_OWN_FILE "LICENSE.txt"
    !insertmacro REMOVE_OWN_FILE "THIRD_PARTY_NOTICES.txt"
    !insertmacro REMOVE_OWN_FILE "Uninstall.exe"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "${SETTINGS_KEY}"

    ; What the launcher writes of its own: the previous executable a self-update moved aside, the
    ; log and its older parts, the news cache and the temporary file it is written through, the
    ; write test, the folder's lock file (which the launcher keeps between runs; none runs now),
    ; the session file.
    !insertmacro REMOVE_OWN_FILE "${PRODUCT}.exe.old"
    !insertmacro REMOVE_OWN_FILE "${PRODUCT}.log"
    !insertmacro REMOVE_OWN_FILE "${PRODUCT}.log.1"
    !insertmacro REMOVE_OWN_FILE "${PRODUCT}.log.2"
    !insertmacro REMOVE_OWN_FILE "${PRODUCT}.log.3"
    !insertmacro REMOVE_OWN_FILE "news_cache.json"
    !insertmacro REMOVE_OWN_FILE "news_cache.json.part"
    !insertmacro REMOVE_OWN_FILE ".lorv_write_test.tmp"
    !insertmacro REMOVE_OWN_FILE ".lorv_install.lock"
    !insertmacro REMOVE_OWN_FILE "runtime\.lorv_session"

    ; The game's files, with the launcher's list of them, the manifest version it accepted and
    ; the record of the downloads it would continue; kept, all four, for a later install into
    ; this folder.
    ${If} $KeepGameFiles == 0
        Call un.RemoveListedFiles
        !insertmacro REMOVE_OWN_FILE "${INSTALLED_LIST}"
        !insertmacro REMOVE_OWN_FILE "${INSTALLED_LIST}.part"
        !insertmacro REMOVE_OWN_FILE ".lorv_manifest_state.json"
        !insertmacro REMOVE_OWN_FILE ".lorv_manifest_state.json.part"
        !insertmacro REMOVE_OWN_FILE ".lorv_downloads.json"
        !insertmacro REMOVE_OWN_FILE ".lorv_downloads.json.part"
    ${EndIf}
    ; Only when nothing else is left in it.
    RMDir "$INSTDIR"
SectionEnd
