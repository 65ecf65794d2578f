# Where the tests of the Windows build run, chosen once here:
#
#   wine     on a Linux host: each Windows test program runs under Wine through
#            the toolchain's emulator (scripts/wine-run.sh) and
#            tests/support/run_wine_test.sh, in the session that scripts/test.sh
#            keeps up (tests/support/wine_session.cpp).
#   windows  on Windows itself (MSYS2's MINGW32 shell): CTest starts each test
#            program directly; no Wine, no session keeper, no emulator.
#
# The default follows the host. Setting it to windows in a cross build shows
# the Windows route's test commands without a Windows host (ctest -N -V);
# they cannot run there.
if(CMAKE_HOST_WIN32)
  set(drvn_default_test_host windows)
else()
  set(drvn_default_test_host wine)
endif()
set(DRVN_TEST_HOST ${drvn_default_test_host} CACHE STRING
    "Where the Windows build's tests run: wine (a Linux host) or windows (Windows itself)")
set_property(CACHE DRVN_TEST_HOST PROPERTY STRINGS wine windows)
if(NOT DRVN_TEST_HOST MATCHES "^(wine|windows)$")
  message(FATAL_ERROR "DRVN_TEST_HOST is \"${DRVN_TEST_HOST}\": wine or windows")
endif()

if(DRVN_TEST_HOST STREQUAL "windows")
  # CTest would put a cross build's emulator before every test program it runs.
  set(CMAKE_CROSSCOMPILING_EMULATOR "")
endif()

# The shell that the few script checks run in (scripts/check_pe.sh,
# scripts/check-package.sh). On Windows it is MSYS2's own bash, named by its
# path: a bare "bash" may be the one of the Windows Subsystem for Linux
# (C:\Windows\System32\bash.exe), which sees another file system. MSYS2 keeps
# it in usr\bin beside the MINGW32 tree that the compiler comes from.
if(DRVN_TEST_HOST STREQUAL "windows" AND CMAKE_HOST_WIN32)
  get_filename_component(drvn_compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
  find_program(DRVN_BASH bash PATHS "${drvn_compiler_dir}/../../usr/bin" NO_DEFAULT_PATH)
  find_program(DRVN_BASH bash REQUIRED)
else()
  set(DRVN_BASH bash)
endif()
