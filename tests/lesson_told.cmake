# lesson_told - after ctest's run, why the tests bound to the lesson's own source were skipped, if they were
#
# usage: cmake -DTOOL=callback_lesson_source -P tests/lesson_told.cmake
#   ctest runs it last (CTEST_CUSTOM_POST_TEST). A build of some targets
#   alone may not have made the tool: then there is nothing to tell, and
#   ctest's run stands as it is.
if(EXISTS "${TOOL}")
	execute_process(COMMAND "${TOOL}")
endif()
