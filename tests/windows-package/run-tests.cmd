@echo off
rem Runs the Windows tests of this package, one program after the other, in
rem the folder this script lies in, and ends with one line: SUMMARY: PASSED
rem or SUMMARY: FAILED, then each program and how it ended. The exit code is
rem 0 only when every program passed.
rem
rem   run-tests.cmd
rem
rem Each program's whole output goes to the console and to nothing else; the
rem reliability tests also write their result lines to results\reliability.tsv.
rem GTEST_FILTER, when set, picks the tests of every program (GoogleTest's
rem own variable). The really-full-disk tests need a small volume of their
rem own, their cases sized for 2 MiB of room: give its folder in
rem RELIABILITY_FULL_DISK, else they are skipped, saying why. The test of a
rem database past 4 GiB runs with DBBACKUP_LARGE_FILES=1 (it writes 8 GiB).
rem The folder is entered before delayed expansion is on: with it, a "!" in
rem the folder's path would be taken as a variable's end and dropped.
setlocal EnableExtensions DisableDelayedExpansion
cd /d "%~dp0"
setlocal EnableDelayedExpansion
if not exist results mkdir results
set "summary="
set "sep= "
set "failed=0"

call :run unit_tests
call :run copy_protocol_tests
call :run reliability_tests "--results=results\reliability.tsv"

if "%failed%"=="0" (
  echo SUMMARY: PASSED --!summary!
  exit /b 0
)
echo SUMMARY: FAILED --!summary!
exit /b 1

rem :run NAME ["ARGUMENT"]: runs NAME.exe and adds how it ended to the summary.
:run
echo.
echo ==== %~1
if exist "%~1.exe" (
  "%~1.exe" %~2
  set "code=!errorlevel!"
  if "!code!"=="0" (set "result=passed") else (set "result=failed (exit code !code!)")
) else (
  echo %~1.exe is not in this folder
  set "result=missing"
)
if not "!result!"=="passed" set "failed=1"
set "summary=!summary!!sep!%~1 !result!"
set "sep=; "
exit /b 0
