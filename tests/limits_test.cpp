// limits - the factor every time limit of the tests is scaled by, and where it came from

#include "child.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace {

constexpr const char *mine = "this machine: ";

// Said in every run's log. A factor the build took from the machine is the
// one tests/limits.py finds for it now, not that of a machine the build was
// configured on before. (That each wait of the harness is below the next,
// and the longest below ctest's limit for a test, configure holds: it
// refuses limits out of order.)
TEST(Limits, ScaledForThisMachine)
{
	std::cout << "The tests' time limits: " << child::factor
		  << " times a native x86-64 machine's, from " << CALLBACK_TIME_FACTOR_FROM << "\n";
	RecordProperty("time_factor", child::factor);
	RecordProperty("time_factor_from", CALLBACK_TIME_FACTOR_FROM);
	const std::string from = CALLBACK_TIME_FACTOR_FROM;
	if (from.rfind(mine, 0) == 0) {
		child::setup s;
		s.program = CALLBACK_SOURCE_DIR "/tests/limits.py";
		s.limit = child::slow;
		auto r = child::run(s);
		ASSERT_EQ(child::describe(r.status), "exit 0") << r.err;
		EXPECT_EQ(r.out, std::to_string(child::factor) + "\t" +
					 from.substr(std::string(mine).size()) + "\n")
			<< "reconfigure the build (cmake --fresh) for this machine's factor";
	}
}

}  // namespace
