; The Windows installer of the Fenwix launcher (velqo-setup.exe): puts the launcher's files into
; Program Files\Velqo\Launcher, registers the velqo URL protocol with the launcher's path, adds a
; Start-menu folder and an uninstaller listed among the installed programs. /S runs it silently.
;
; The uninstaller removes what the installer and the launcher made, as their records list it, and
; nothing else: a folder or file of the launcher's folder that neither made stays, whatever its
; name. The installer records its files under HKCR\Velqo\Applications\Launcher\<build>, where
; every build of the launcher records what its self-update put into the folder (one value per
; entry: its plain name, "file" or "folder"). The game's versions, their records, the launcher's
; settings and its log stay, unless it is run with /PURGE, which removes the versions that
; HKCR\Velqo\Applications records (each one a folder the launcher made), not their neighbours.
;
; Before either replaces or removes the launcher, a running launcher of the folder is asked to end
; as File > Exit ends it (its window gets the close message) and is waited for; one that has not
; ended after 20 seconds (a box of its own open, say) is ended by force.
;
; Defined by the build: VERSION (the launcher's build number), STAGE (the folder with the signed
; launcher.exe, fenwix_splash.jpg, velqo.ico and side.bmp), SIGN (the command that signs a program
; in place),
; OUTFILE (where the installer goes).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Fenwix Launcher"
!define UNINSTALLER "Velqo-Launcher-uninst.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelqoLauncher"
!define START_MENU "$SMPROGRAMS\Velqo"
!define RECORDS "Velqo\Applications"
!define LAUNCHER_RECORDS "${RECORDS}\Launcher"
; The launcher's main window, as the launcher names it.
!define LAUNCHER_WINDOW "theFenwix Launcher"

Name "The ${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Velqo\Launcher"
BrandingText "Velqo"

; The uninstaller is signed before it is packed into the installer.
!uninstfinalize '"${SIGN}" "%1"'

VIProductVersion "1.0.${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "The ${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "Velqo"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Velqo"
VIAddVersionKey /LANG=1033 "FileDescription" "The ${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!define MUI_ICON "${STAGE}/velqo.ico"
!define MUI_UNICON "${STAGE}/velqo.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${STAGE}/side.bmp"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd


; Every process whose program is launcher.exe somewhere in $INSTDIR (the installed launcher, or
; the new build of a self-update running from its numbered folder). $R9 = "ask": its main window
; gets the close message; "wait": waited for, then ended by force if still running.
!macro END_LAUNCHERS_PASS un
Function ${un}LaunchersPass
  Exch $R9
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  System::Call 'kernel32::GetCurrentProcessId() i .r8'
  System::Alloc 16384
  Pop $0
  System::Call 'kernel32::K32EnumProcesses(p r0, i 16384, *i .r1) i .r2'
  ${If} $2 == 0
    StrCpy $1 0
  ${EndIf}
  StrCpy $3 0
  ${DoWhile} $3 < $1
    IntPtrOp $4 $0 + $3
    System::Call '*$4(i .r5)'
    IntOp $3 $3 + 4
    ${If} $5 == 0
    ${OrIf} $5 == $8
      ${Continue}
    ${EndIf}
    ; PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE
    System::Call 'kernel32::OpenProcess(i 0x101001, i 0, i r5) p .r6'
    ${If} $6 P= 0
      ${Continue}
    ${EndIf}
    System::Call 'kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r7, *i ${NSIS_MAX_STRLEN}) i .r2'
    ${If} $2 != 0
      Push $7
      Call ${un}IsInstalledLauncher
      Pop $2
    ${EndIf}
    ${If} $2 == 1
      ${If} $R9 == "ask"
        DetailPrint "Asking the running launcher (process $5) to end"
        StrCpy $7 0
        ${Do}
          System::Call 'user32::FindWindowExW(p 0, p r7, p 0, w "${LAUNCHER_WINDOW}") p .r7'
          ${If} $7 P= 0
            ${Break}
          ${EndIf}
          System::Call 'user32::GetWindowThreadProcessId(p r7, *i .r2) i'
          ${If} $2 == $5
            System::Call 'user32::PostMessageW(p r7, i 0x10, p 0, p 0)'
          ${EndIf}
        ${Loop}
      ${Else}
        System::Call 'kernel32::WaitForSingleObject(p r6, i 20000) i .r2'
        ${If} $2 != 0
          DetailPrint "The launcher (process $5) did not end: ending it"
          System::Call 'kernel32::TerminateProcess(p r6, i 1)'
          System::Call 'kernel32::WaitForSingleObject(p r6, i 10000) i'
        ${EndIf}
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r6)'
  ${Loop}
  System::Free $0
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R9
FunctionEnd

; 1 when the program path on the stack is launcher.exe in $INSTDIR or one of its folders, else 0.
Function ${un}IsInstalledLauncher
  Exch $0
  Push $1
  Push $2
  Push $3
  StrLen $1 "$INSTDIR\"
  StrCpy $2 $0 $1
  StrCpy $3 0
  ; StrCmp ignores letter case, as the system does for paths.
  ${If} $2 == "$INSTDIR\"
    ${GetFileName} $0 $2
    ${If} $2 == "launcher.exe"
      StrCpy $3 1
    ${EndIf}
  ${EndIf}
  StrCpy $0 $3
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function ${un}EndLaunchers
  Push "ask"
  Call ${un}LaunchersPass
  Push "wait"
  Call ${un}LaunchersPass
FunctionEnd
!macroend
!insertmacro END_LAUNCHERS_PASS ""
!insertmacro END_LAUNCHERS_PASS "un."

; 1 when the name on the stack is one plain entry of a folder: not empty, not "." or "..", no
; separator, drive, wildcard or trailing dot or blank; else 0. A record never names anything
; outside the launcher's folder, nor more than one entry.
Function un.IsPlainName
  Exch $0
  Push $1
  Push $2
  Push $3
  StrCpy $3 1
  StrLen $1 $0
  ${If} $1 == 0
    StrCpy $3 0
  ${EndIf}
  StrCpy $2 $0 1 -1
  ${If} $2 == "."
  ${OrIf} $2 == " "
    StrCpy $3 0
  ${EndIf}
  ${DoWhile} $1 > 0
    IntOp $1 $1 - 1
    StrCpy $2 $0 1 $1
    ${If} $2 == "\"
    ${OrIf} $2 == "/"
    ${OrIf} $2 == ":"
    ${OrIf} $2 == "*"
    ${OrIf} $2 == "?"
    ${OrIf} $2 == '"'
    ${OrIf} $2 == "<"
    ${OrIf} $2 == ">"
    ${OrIf} $2 == "|"
      StrCpy $3 0
    ${EndIf}
  ${Loop}
  StrCpy $0 $3
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Removes what the launcher's records list in $INSTDIR, then the records.
Function un.RemoveRecorded
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $0 0
  ${Do}
    EnumRegKey $1 HKCR "${LAUNCHER_RECORDS}" $0
    ${If} $1 == ""
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
    StrCpy $2 0
    ${Do}
      EnumRegValue $3 HKCR "${LAUNCHER_RECORDS}\$1" $2
      ${If} $3 == ""
        ${Break}
      ${EndIf}
      IntOp $2 $2 + 1
      ReadRegStr $4 HKCR "${LAUNCHER_RECORDS}\$1" $3
      Push $3
      Call un.IsPlainName
      Pop $5
      ${If} $5 != 1
        DetailPrint "Not a name of the launcher's folder, left alone: $3"
      ${ElseIf} $4 == "file"
        Delete "$INSTDIR\$3"
        Delete "$INSTDIR\.$3.replacing"
      ${ElseIf} $4 == "folder"
        RMDir /r "$INSTDIR\$3"
      ${EndIf}
    ${Loop}
  ${Loop}
  DeleteRegKey HKCR "${LAUNCHER_RECORDS}"
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; /PURGE: every recorded version of every game (HKCR\Velqo\Applications\<game>\<version>) is its
; folder <the launcher folder's parent>\<game>\<version>, which the launcher made; the game's
; folder goes when nothing else is left in it.
Function un.RemoveRecordedVersions
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  ${GetParent} "$INSTDIR" $4
  StrCpy $0 0
  ${Do}
    EnumRegKey $1 HKCR "${RECORDS}" $0
    ${If} $1 == ""
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
    Push $1
    Call un.IsPlainName
    Pop $3
    ${If} $3 != 1
    ${OrIf} $1 == "Launcher"
      ${Continue}
    ${EndIf}
    StrCpy $2 0
    ${Do}
      EnumRegKey $3 HKCR "${RECORDS}\$1" $2
      ${If} $3 == ""
        ${Break}
      ${EndIf}
      IntOp $2 $2 + 1
      Push $3
      Call un.IsPlainName
      Pop $5
      ${If} $5 == 1
        RMDir /r "$4\$1\$3"
      ${EndIf}
    ${Loop}
    RMDir "$4\$1"
  ${Loop}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Section "Launcher" launcher
  ; A launcher running from the folder keeps its program from being replaced.
  Call EndLaunchers
  ; The record first: an install cut short leaves nothing the uninstaller does not know of.
  WriteRegStr HKCR "${LAUNCHER_RECORDS}\${VERSION}" "launcher.exe" "file"
  WriteRegStr HKCR "${LAUNCHER_RECORDS}\${VERSION}" "fenwix_splash.jpg" "file"
  WriteRegStr HKCR "${LAUNCHER_RECORDS}\${VERSION}" "${UNINSTALLER}" "file"
  SetOutPath "$INSTDIR"
  File "${STAGE}/launcher.exe"
  File "${STAGE}/fenwix_splash.jpg"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The protocol: the shell hands the link to the launcher as its one argument; the launcher takes
  ; its own folder from this command.
  WriteRegStr HKCR "Velqo" "" "URL:Velqo Protocol"
  WriteRegStr HKCR "Velqo" "URL Protocol" ""
  WriteRegStr HKCR "Velqo\DefaultIcon" "" '"$INSTDIR\launcher.exe",0'
  WriteRegStr HKCR "Velqo\shell\open\command" "" '"$INSTDIR\launcher.exe" "%1"'

  CreateDirectory "${START_MENU}"
  CreateShortcut "${START_MENU}\${PRODUCT}.lnk" "$INSTDIR\launcher.exe"
  CreateShortcut "${START_MENU}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\${UNINSTALLER}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "The ${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Velqo"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\launcher.exe",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  ; A running launcher keeps its program in place: it ends first.
  Call un.EndLaunchers
  ; The installer's files and what the launcher's own updates brought or left (their folders,
  ; torrents and resume files), as recorded; then the uninstaller itself.
  Call un.RemoveRecorded
  Delete "$INSTDIR\launcher.exe"
  Delete "$INSTDIR\fenwix_splash.jpg"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  Delete "${START_MENU}\${PRODUCT}.lnk"
  Delete "${START_MENU}\Uninstall ${PRODUCT}.lnk"
  RMDir "${START_MENU}"

  ; The protocol registration. The key itself stays while it holds the game's records or the
  ; launcher's settings.
  DeleteRegKey HKCR "Velqo\shell"
  DeleteRegKey HKCR "Velqo\DefaultIcon"
  DeleteRegValue HKCR "Velqo" "URL Protocol"
  DeleteRegValue HKCR "Velqo" ""
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    ; Everything else of the launcher's: the game's versions, their records, the settings, the log.
    ; The game's folder is beside the launcher's.
    Call un.RemoveRecordedVersions
    ; The log of the user who uninstalls, in their own local application data (each user has
    ; one there), and the folder that earlier builds kept it in, common to all users.
    SetShellVarContext current
    RMDir /r "$LOCALAPPDATA\Velqo\Launcher"
    RMDir "$LOCALAPPDATA\Velqo"
    SetShellVarContext all
    RMDir /r "$APPDATA\Velqo\Launcher"
    RMDir "$APPDATA\Velqo"
    DeleteRegKey HKCR "Velqo"
  ${Else}
    DeleteRegKey /ifempty HKCR "${RECORDS}"
    DeleteRegKey /ifempty HKCR "Velqo"
  ${EndIf}
  ${GetParent} "$INSTDIR" $2
  RMDir "$2"
SectionEnd
