@echo off
rem Dials through kavo_openvpn.dll with the stand-in engine of this folder
rem and shows every event of a whole session: dialing, the tunnel address,
rem online, the hang-up 12 seconds after the dial, idle. No VPN server is
rem needed.
rem
rem The plug-in works from the current folder: bin\openvpn.exe is the
rem engine, config\ovpn.ovpn its configuration, log\ receives its log.
rem
rem Warning: a dial-up first ends EVERY process named openvpn.exe on this
rem machine, not only the plug-in's own. Do not run this beside a VPN
rem connection you need.
setlocal
cd /d "%~dp0"
if not exist log mkdir log
echo try: dialing 127.0.0.1:1194 as try-user through ..\bin\kavo_openvpn.dll
echo try: the engine is the stand-in bin\openvpn.exe; its log goes to log\ovpn.log
rem The password is read from standard input ("-"), not from the command line.
echo try-password| "%~dp0..\bin\kavo-dial.exe" --seconds 12 try-user - 127.0.0.1 1194
set result=%errorlevel%
echo try: kavo-dial ended with %result%
if exist log\ovpn.log (
  echo try: the engine's log, log\ovpn.log:
  type log\ovpn.log
)
endlocal & exit /b %result%
