# mingw-w64 - cross-build for 64-bit Windows with MinGW-w64, checked under Wine
#
# Debian: apt-get install g++-mingw-w64-x86-64-posix, and wine64 for the tests.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and headers come from the target's tree; programs from the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the cross-built program through this; the build itself does not need it.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
	find_program(CALLBACK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
	if(CALLBACK_WINE)
		set(CMAKE_CROSSCOMPILING_EMULATOR ${CALLBACK_WINE})
	endif()
endif()
