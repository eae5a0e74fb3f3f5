# apply - an experiment's patch on the program's source, for the test build, which a changed source must not break
#
# cmake -DPATCH=patch -DDIFF=experiments/NAME.patch -DSOURCE=src/callback.cpp
#	-DCXX=c++ -DOUT=DIR/callback.cpp -P apply.cmake
#
# Writes OUT: the patched source where the patch applies exactly (no fuzz) and
# the result compiles; otherwise the source itself, so that the build goes on,
# and OUT.refused, which says why, for the experiment's tests to report.
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(REMOVE ${OUT}.refused ${OUT}.tmp)
execute_process(COMMAND ${PATCH} --quiet --force --fuzz=0 --no-backup-if-mismatch
		--reject-file=- -o ${OUT}.tmp -i ${DIFF} ${SOURCE}
	RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT failed)
	# A patch may apply to a changed source and still clash with the change.
	execute_process(COMMAND ${CXX} -x c++ -std=c++17 -fsyntax-only ${OUT}.tmp
		RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
	set(why "applies to the source, but the result does not compile")
else()
	set(why "no longer applies to the source")
endif()
if(failed)
	file(WRITE ${OUT}.refused "${why}:\n${said}")
	configure_file(${SOURCE} ${OUT} COPYONLY)
	file(REMOVE ${OUT}.tmp)
else()
	file(RENAME ${OUT}.tmp ${OUT})
endif()
