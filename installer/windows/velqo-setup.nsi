; The Windows installer of the Fenwix launcher (velqo-setup.exe): puts the launcher's files into
; Program Files\Velqo\Launcher, registers the velqo URL protocol with the launcher's path, adds a
; Start-menu folder and an uninstaller listed among the installed programs. /S runs it silently.
;
; The uninstaller removes what the installer placed. The game's versions, their records, the
; launcher's settings and its log stay, unless it is run with /PURGE.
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

Section "Launcher" launcher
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
  ; The launcher's files, also those a self-update brought or left (its update folders, torrents
  ; and resume files), and the uninstaller itself.
  Delete "$INSTDIR\launcher.exe"
  Delete "$INSTDIR\fenwix_splash.jpg"
  Delete "$INSTDIR\Launcher_interface.htm"
  Delete "$INSTDIR\launcher_update_*.torrent"
  Delete "$INSTDIR\*.fastresume"
  Delete "$INSTDIR\.*.replacing"
  ; An update folder is named by its build number.
  FindFirst $0 $1 "$INSTDIR\*"
  ${DoWhile} $1 != ""
    IntOp $2 $1 + 0
    ${If} "$2" == "$1"
    ${AndIf} ${FileExists} "$INSTDIR\$1\*.*"
      RMDir /r "$INSTDIR\$1"
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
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
    ${GetParent} "$INSTDIR" $2
    RMDir /r "$2\fenwix"
    RMDir /r "$APPDATA\Velqo\Launcher"
    RMDir "$APPDATA\Velqo"
    DeleteRegKey HKCR "Velqo"
  ${Else}
    DeleteRegKey /ifempty HKCR "Velqo"
  ${EndIf}
  ${GetParent} "$INSTDIR" $2
  RMDir "$2"
SectionEnd
