; The Windows installer: both programs with everything they load, the
; licence texts, a Start-menu entry and an uninstaller listed under Apps.
; `/S` installs and uninstalls silently. The uninstaller removes exactly the
; files the installer wrote, so the user's own data (%APPDATA%\Korvalo,
; %LOCALAPPDATA%\Korvalo) and anything else in the folder stay.
;
; Built by the korvalo_setup target of a Windows build (packaging/windows/
; CMakeLists.txt), which passes:
;   VERSION     the program's version, e.g. 2.0
;   VERSION4    the same with four parts, e.g. 2.0.0.0
;   FILES       the list of the staged files (file_list.cmake): the macros
;               KorvaloInstallFiles and KorvaloRemoveFiles, and SIZE_KB
;   ICON        the program's .ico
;   LICENSE     Korvalo's licence text
;   OUTFILE     the setup program to write

Unicode true
; A 64-bit installer for a 64-bit program: it sees the real Program Files
; and the 64-bit registry without redirection.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!define PRODUCT "Korvalo"
!define PUBLISHER "The Korvalo developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvalo"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "${FILES}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; Started through Explorer, the program runs as the user who is logged on,
; not with the installer's administrator rights (whose %APPDATA% may be
; another user's).
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartKorvalo
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\licenses"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_TEXT "$(ShowLicences)"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the default where the system's is neither.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString StillRunning ${LANG_SIMPCHINESE} "Korvalo 正在运行。请先关闭它，再按“重试”。"
LangString StillRunning ${LANG_ENGLISH} "Korvalo is running. Close it, then press Retry."
LangString ShowLicences ${LANG_SIMPCHINESE} "查看所附程序库的许可证"
LangString ShowLicences ${LANG_ENGLISH} "Show the licences of the libraries included"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function StartKorvalo
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\korvalo.exe"'
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; The files of a running program can be neither replaced nor deleted, and a
; half-replaced installation does not start. While a program runs from
; $INSTDIR (Windows refuses to open its file for writing), the user is asked
; to close it; when run silently, or when the user cancels, nothing is
; touched (setup exits with 2; an uninstaller's exit code is not seen, as it
; runs as a copy of itself).
!macro WAIT_UNTIL_CLOSED PROGRAM
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $0 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" /SD IDCANCEL IDCANCEL`
      SetErrorLevel 2
      Abort "$(StillRunning)"
    ${EndIf}
  ${Loop}
!macroend

Section "Korvalo" SecMain
  SectionIn RO
  !insertmacro WAIT_UNTIL_CLOSED korvalo.exe
  !insertmacro WAIT_UNTIL_CLOSED korvalo-cli.exe

  ; An earlier version in the same folder is uninstalled first, in place and
  ; waited for, so that files it had and this one has not do not linger.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    Delete "$INSTDIR\uninstall.exe"
  ${EndIf}

  !insertmacro KorvaloInstallFiles

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The working folder of the shortcut is the install folder; the program
  ; keeps its data under %APPDATA% and %LOCALAPPDATA% whatever it is.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\korvalo.exe" "" "$INSTDIR\korvalo.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvalo.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !insertmacro WAIT_UNTIL_CLOSED korvalo.exe
  !insertmacro WAIT_UNTIL_CLOSED korvalo-cli.exe
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !insertmacro KorvaloRemoveFiles
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
