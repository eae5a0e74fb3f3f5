# run - one check of callback.exe: run it once, as on Windows or under Wine,
# and compare its standard output, standard error and exit status exactly
#
# cmake -DEXE=callback.exe [-DEMULATOR=wine64] -DCASE=name -DWORK=dir -P run.cmake
#
# Cases:
#   newlines  input "\n\n\n": the four lines in text mode, nothing else, exit 0
#   empty     empty input: the same
#   full      output to /dev/full: exit 1 and one line on standard error
#   imports   the DLLs it imports (-DOBJDUMP=objdump): only the system's, so
#             that it runs on a Windows machine without MinGW
#   prefix    not a check: makes Wine's runtime directory and starts Wine
#             once, so that the messages it writes when it makes its prefix
#             come before the checks, not in them

cmake_minimum_required(VERSION 3.18)

foreach(var EXE CASE WORK)
	if(NOT DEFINED ${var})
		message(FATAL_ERROR "run.cmake: ${var} is not set")
	endif()
endforeach()

# Wine's first start in a prefix takes seconds; a run of the program far less.
set(limit 120)

if(CASE STREQUAL "prefix")
	# Wine 10 wants a runtime directory, which a shell without a desktop
	# session (a container, ssh, CI) does not have; it gets one of its own.
	if(DEFINED ENV{XDG_RUNTIME_DIR})
		file(MAKE_DIRECTORY "$ENV{XDG_RUNTIME_DIR}")
		execute_process(COMMAND chmod 0700 "$ENV{XDG_RUNTIME_DIR}" RESULT_VARIABLE rc)
		if(NOT rc EQUAL 0)
			message(FATAL_ERROR "chmod 0700 $ENV{XDG_RUNTIME_DIR}: ${rc}")
		endif()
	endif()
	execute_process(COMMAND ${EMULATOR} wineboot --init
		RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET TIMEOUT ${limit})
	if(NOT rc EQUAL 0)
		message(FATAL_ERROR "wineboot --init: ${rc}")
	endif()
	# Its server stays a while after the last program; wait for it to go.
	get_filename_component(dir ${EMULATOR} DIRECTORY)
	find_program(wineserver NAMES wineserver64 wineserver PATHS ${dir} NO_DEFAULT_PATH)
	find_program(wineserver NAMES wineserver64 wineserver)
	if(wineserver)
		execute_process(COMMAND ${wineserver} -w TIMEOUT ${limit})
	endif()
	return()
endif()

if(CASE STREQUAL "imports")
	execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
	if(NOT rc EQUAL 0)
		message(FATAL_ERROR "${OBJDUMP} -p ${EXE}: ${rc}")
	endif()
	string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${dump}")
	if(NOT names)
		message(FATAL_ERROR "${OBJDUMP} -p ${EXE} lists no DLL at all")
	endif()
	set(foreign "")
	foreach(name IN LISTS names)
		string(REPLACE "DLL Name: " "" dll "${name}")
		string(TOLOWER "${dll}" lower)
		if(NOT lower MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
			list(APPEND foreign "${dll}")
		endif()
	endforeach()
	if(foreign)
		message(FATAL_ERROR "callback.exe needs DLLs that Windows does not have: ${foreign}")
	endif()
	return()
endif()

# A clean run, unless the case says otherwise.
set(input "\n\n\n")
set(output "${WORK}/${CASE}.out")
set(want_out "In init()!\r\nIn myfunc() mit 0!\r\nIn myfunc() mit 1!\r\nIn myfunc() mit 2!\r\n")
set(want_err "")
set(want_rc 0)
if(CASE STREQUAL "newlines")
elseif(CASE STREQUAL "empty")
	set(input "")
elseif(CASE STREQUAL "full")
	set(output /dev/full)
	unset(want_out)
	unset(want_err)
	set(want_rc 1)
else()
	message(FATAL_ERROR "run.cmake: no case ${CASE}")
endif()

file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/${CASE}.in" "${input}")
file(REMOVE "${WORK}/${CASE}.out" "${WORK}/${CASE}.err")
execute_process(COMMAND ${EMULATOR} ${EXE}
	INPUT_FILE "${WORK}/${CASE}.in"
	OUTPUT_FILE "${output}"
	ERROR_FILE "${WORK}/${CASE}.err"
	RESULT_VARIABLE rc
	TIMEOUT ${limit})

# Bytes, not text: the line endings are what is checked.
function(bytes var path)
	set(hex "")
	if(EXISTS "${path}")
		file(READ "${path}" hex HEX)
	endif()
	set(${var} "${hex}" PARENT_SCOPE)
endfunction()

# The bytes as text, with CR and LF written \r and \n.
function(shown var hex)
	set(text "")
	string(REGEX MATCHALL ".." pairs "${hex}")
	foreach(pair IN LISTS pairs)
		if(pair STREQUAL "0d")
			string(APPEND text "\\r")
		elseif(pair STREQUAL "0a")
			string(APPEND text "\\n")
		else()
			math(EXPR code "0x${pair}")
			string(ASCII ${code} c)
			string(APPEND text "${c}")
		endif()
	endforeach()
	set(${var} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(failed "")
if(NOT "${rc}" STREQUAL "${want_rc}")
	string(APPEND failed "exit status ${rc}, not ${want_rc}\n")
endif()
bytes(err "${WORK}/${CASE}.err")
if(DEFINED want_err)
	string(HEX "${want_err}" want)
	if(NOT err STREQUAL want)
		shown(got "${err}")
		string(APPEND failed "standard error was ${got}, not empty\n")
	endif()
else()
	# The cause may be unknown to Wine: with it or without, one line in text
	# mode. In hex, each byte a pair; a cause holds no CR (0d) or LF (0a).
	string(HEX "callback: write error" line)
	string(HEX ": " colon)
	if(NOT err MATCHES "^${line}(${colon}([1-9a-f].|0[1-9bcef])+)?0d0a$")
		shown(got "${err}")
		string(APPEND failed "standard error was ${got}, not the one write-error line\n")
	endif()
endif()
if(DEFINED want_out)
	bytes(out "${output}")
	string(HEX "${want_out}" want)
	if(NOT out STREQUAL want)
		shown(got "${out}")
		shown(want "${want}")
		string(APPEND failed "standard output was ${got}\n  where ${want} was expected\n")
	endif()
endif()
if(failed)
	message(FATAL_ERROR "callback.exe, case ${CASE}:\n${failed}")
endif()
