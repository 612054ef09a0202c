; The Windows installer of VRD Utility, made by scripts/package.sh with Debian's makensis:
;   makensis -DVERSION=1.34 -DLISTS=<folder> -DSIZE_KB=<n> -DLICENSE_FILE=<LICENSE.txt>
;            -DOUTFILE=<setup.exe> [-DSTAND_IN] installer.nsi
; LISTS holds the two lists the script writes of the installed tree (what cmake --install
; put there, plus x86\Tz3_Usb.dll): files.nsh (what to install, from where) and
; unfiles.nsh (what to remove). STAND_IN marks a build whose programs carry the
; stand-in update packet: its title and last page say that it is not for real cameras.
;
; Per machine, into Program Files (the 64-bit one): the programs with the 64-bit
; Tz3_Usb.dll beside them, the 32-bit DLL in x86\, the header in include\, the INF in
; driver\; Start-menu entries for vrdmon.exe and tz3-view.exe; an uninstaller registered
; under Add/Remove Programs. /S installs and uninstalls silently.
Unicode true
!include "x64.nsh"
!include "LogicLib.nsh"
!include "MUI2.nsh"

!define PRODUCT "VRD Utility"
!define VENDOR "VEQ AG"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define START_MENU_ENTRY "$SMPROGRAMS\${PRODUCT} Firmware Programmer.lnk"
!define VIEWER_START_MENU_ENTRY "$SMPROGRAMS\TZ3 Camera Viewer.lnk"
!define SHORTCUT_START_FOLDER "%USERPROFILE%\Documents"

!ifdef STAND_IN
  !define TITLE "${PRODUCT} ${VERSION} (STAND-IN packet: not for real cameras)"
!else
  !define TITLE "${PRODUCT} ${VERSION}"
!endif
Name "${TITLE}"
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

!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!define MUI_FINISHPAGE_TITLE "${TITLE} is installed"
!ifdef STAND_IN
  !define MUI_FINISHPAGE_TEXT "These programs carry the build's STAND-IN update packet, not firmware: they update emulated cameras only and refuse a real camera.$\r$\n$\r$\nA release for real cameras is built with the update packet and the camera's USB identifiers (scripts/package.sh --packet FILE --usb-ids VVVV:PPPP)."
!else
  !define MUI_FINISHPAGE_TEXT "Start the firmware programmer from the Start menu: VRD Utility Firmware Programmer.$\r$\n$\r$\nTo bind WinUSB to the camera, install driver\tz3-camera.inf in the installation folder (see README.md)."
!endif
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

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

  ; A shortcut starts its program in the output folder. The programs open and save the
  ; user's files (packets, snapshots) in the folder they start in: the user's own
  ; documents, resolved by Windows when the program starts, so that each user gets
  ; theirs and nothing lands in a folder the uninstaller removes.
  StrCpy $OUTDIR "${SHORTCUT_START_FOLDER}"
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
