@echo off
rem Builds the samples with one of the presets of CMakePresets.json:
rem   build.cmd vs2022    Visual Studio 2022, Win32 (the default)
rem   build.cmd vs2019    Visual Studio 2019, Win32
rem   build.cmd ninja     Ninja, from a Developer Command Prompt for x86
rem The programs land in build\PRESET\Release\ (Visual Studio) or
rem build\ninja\, each with kavo_openvpn.dll beside it.
setlocal
set preset=%~1
if "%preset%"=="" set preset=vs2022
cd /d "%~dp0"
cmake --preset %preset% || exit /b 1
cmake --build --preset %preset% || exit /b 1
echo samples: built with the preset %preset%
endlocal
