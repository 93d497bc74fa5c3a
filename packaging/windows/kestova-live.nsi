; Installer of Kestova Desktop Live for 64-bit Windows, made by ./package-windows:
;   makensis -INPUTCHARSET UTF8 -DVERSION=a.b.c.d -DEXE=... -DSETTINGS=... -DQT_TEXTS=... -DICON=...
;            -DOUTFILE=... kestova-live.nsi
; Silent install: setup.exe /S [/AUTOSTART] [/D=C:\other folder]; silent removal:
; uninstall.exe /S. Each user's own settings (%APPDATA%\kestova-live) stay on removal.
Unicode true
; A 64-bit stub: the program is 64-bit, and a 32-bit installer does not run on wine64 alone.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define APP_NAME "Kestova桌面直播"
!define APP_KEY "kestova-live"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_KEY}"
; The value the program's own "start at login" box writes.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define FIREWALL_RULE "Kestova Desktop Live"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kestova Desktop Live"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Kestova Desktop Live ${VERSION}"

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "Kestova Desktop Live"
VIAddVersionKey /LANG=0 "CompanyName" "Kestova"
VIAddVersionKey /LANG=0 "FileDescription" "Kestova Desktop Live setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Kestova"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

Section "!${APP_NAME}" SecProgram
  SectionIn RO
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ; An update starts this installer while the old copy is still closing: wait up to 10 s
  ; until its executable can be replaced.
  StrCpy $0 0
  ${DoWhile} ${FileExists} "$INSTDIR\kestova-live.exe"
    ClearErrors
    FileOpen $1 "$INSTDIR\kestova-live.exe" a
    ${IfNot} ${Errors}
      FileClose $1
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $0 > 50
      ${Break}
    ${EndIf}
    Sleep 200
  ${Loop}
  File "/oname=kestova-live.exe" "${EXE}"
  ; Qt's own buttons and boxes in Chinese; the program looks for them beside itself.
  SetOutPath "$INSTDIR\translations"
  File "/oname=qtbase_zh_CN.qm" "${QT_TEXTS}"
  SetOutPath "$INSTDIR"
  ; The deployed settings each user's file is filled from. An administrator's edits (update
  ; server, publisher key) survive an update: an existing file is kept.
  SetOverwrite off
  File "/oname=onvif.ini" "${SETTINGS}"
  SetOverwrite on
  ; The mark that tells the program it is installed: settings then live per user.
  FileOpen $1 "$INSTDIR\kestova-live.installed" w
  FileClose $1
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\kestova-live.exe" "" \
    "$INSTDIR\kestova-live.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kestova"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestova-live.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The console link (TCP 37021) and discovery (UDP 37020) from the LAN. Where the firewall
  ; cannot be changed this way, the rules are left to the administrator.
  nsExec::Exec 'netsh advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
  nsExec::Exec 'netsh advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow protocol=TCP localport=37021 program="$INSTDIR\kestova-live.exe"'
  Pop $0
  nsExec::Exec 'netsh advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow protocol=UDP localport=37020 program="$INSTDIR\kestova-live.exe"'
  Pop $0
SectionEnd

Section /o "开机时自动启动" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${APP_KEY}" '"$INSTDIR\kestova-live.exe"'
SectionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecAutostart} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  nsExec::Exec 'netsh advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
  ; The start at login of the user who removes it; other users' values point at nothing
  ; and Windows skips them.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${APP_KEY}"
  ${If} $0 == '"$INSTDIR\kestova-live.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "${APP_KEY}"
  ${EndIf}
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$INSTDIR\kestova-live.exe"
  Delete "$INSTDIR\onvif.ini"
  Delete "$INSTDIR\kestova-live.installed"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$INSTDIR\translations\qtbase_zh_CN.qm"
  RMDir "$INSTDIR\translations"
  ; Only when empty: nothing the administrator put there is removed.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
