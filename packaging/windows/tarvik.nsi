; tarvik's Windows installer, made by makensis (packaging/windows/make-setup): for one user,
; without administrator rights, into the user's own programs folder, the 64-bit programs on a
; 64-bit Windows and the 32-bit ones elsewhere (Windows 7 to 11). The Start menu gets the window
; and a console, both started in a folder of the user's own (Documents\tarvik), where tarvik.ini
; and the logs live: the programs keep their settings in the folder they start in. "Apps" (and
; Programs and Features) lists it with its version, publisher and uninstaller. /S installs and
; uninstalls silently; uninstalling leaves the user's own folder as it is.
;
; makensis -DVERSION=1.1.0 -DWIN64=folder -DWIN32=folder -DOUT=tarvik-1.1.0-setup.exe tarvik.nsi

Unicode true
!include x64.nsh
!include LogicLib.nsh

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tarvik"

Name "tarvik ${VERSION}"
OutFile "${OUT}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\tarvik"
InstallDirRegKey HKCU "${KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ShowInstDetails nevershow
ShowUninstDetails nevershow
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "tarvik"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "tarvik ${VERSION} setup"
VIAddVersionKey "CompanyName" "tarvik project"
VIAddVersionKey "LegalCopyright" "tarvik project"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ${If} ${RunningX64}
    File "${WIN64}/tarvik.exe"
    File "${WIN64}/tarvik-cli.exe"
  ${Else}
    File "${WIN32}/tarvik.exe"
    File "${WIN32}/tarvik-cli.exe"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; the user's own folder, where the shortcuts start the programs
  CreateDirectory "$DOCUMENTS\tarvik"
  CreateDirectory "$SMPROGRAMS\tarvik"
  SetOutPath "$DOCUMENTS\tarvik"
  CreateShortcut "$SMPROGRAMS\tarvik\tarvik.lnk" "$INSTDIR\tarvik.exe" "" "$INSTDIR\tarvik.exe" 0 \
    SW_SHOWNORMAL "" "Read and write a sensor's bus address"
  CreateShortcut "$SMPROGRAMS\tarvik\tarvik console.lnk" "$SYSDIR\cmd.exe" \
    '/k "set "PATH=$INSTDIR;%PATH%" && tarvik-cli --help"' "$INSTDIR\tarvik-cli.exe" 0 \
    SW_SHOWNORMAL "" "tarvik-cli in the folder of your settings and logs"

  WriteRegStr HKCU "${KEY}" "DisplayName" "tarvik"
  WriteRegStr HKCU "${KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${KEY}" "Publisher" "tarvik project"
  WriteRegStr HKCU "${KEY}" "DisplayIcon" "$INSTDIR\tarvik.exe"
  WriteRegStr HKCU "${KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\tarvik.exe"
  Delete "$INSTDIR\tarvik-cli.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\tarvik\tarvik.lnk"
  Delete "$SMPROGRAMS\tarvik\tarvik console.lnk"
  RMDir "$SMPROGRAMS\tarvik"
  DeleteRegKey HKCU "${KEY}"
  ; (Documents\tarvik, with tarvik.ini and the logs, is the user's: left as it is)
SectionEnd
