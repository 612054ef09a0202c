; The Windows installer of VRD Utility, made by scripts/package.sh with Debian's makensis:
;   makensis -DVERSION=1.34 -DLISTS=<folder> -DSIZE_KB=<n> -DOUTFILE=<setup.exe> installer.nsi
; LISTS holds the two lists the script writes of the installed tree (what cmake --install
; put there, plus x86\Tz3_Usb.dll): files.nsh (what to install, from where) and
; unfiles.nsh (what to remove).
;
; Per machine, into Program Files (the 64-bit one): the programs with the 64-bit
; Tz3_Usb.dll beside them, the 32-bit DLL in x86\, the header in include\, the INF in
; driver\; a Start-menu entry for vrdmon.exe; an uninstaller registered under Add/Remove
; Programs. /S installs and uninstalls silently.
Unicode true
!include "x64.nsh"
!include "LogicLib.nsh"

!define PRODUCT "VRD Utility"
!define VENDOR "VEQ AG"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define START_MENU_ENTRY "$SMPROGRAMS\${PRODUCT} Firmware Programmer.lnk"
!define VIEWER_START_MENU_ENTRY "$SMPROGRAMS\TZ3 Camera Viewer.lnk"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${VENDOR}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2020-2026 ${VENDOR}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  ; The installer is a 32-bit program: the 64-bit registry view and Program Files.
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Install"
  !include "${LISTS}/files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${START_MENU_ENTRY}" "$INSTDIR\vrdmon.exe" "" "$INSTDIR\vrdmon.exe" 0
  ${If} ${FileExists} "$INSTDIR\tz3-view.exe"
    CreateShortcut "${VIEWER_START_MENU_ENTRY}" "$INSTDIR\tz3-view.exe" "" "$INSTDIR\tz3-view.exe" 0
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${VENDOR}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vrdmon.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; Removes exactly what was installed: a folder chosen by the user may hold other files.
Section "Uninstall"
  !include "${LISTS}/unfiles.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${START_MENU_ENTRY}"
  Delete "${VIEWER_START_MENU_ENTRY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
