// lesson_source - where src/callback.cpp departs from the source the lesson shows
//
// The README's listing of src/callback.cpp shows its lines in order, with a
// "// …" line where lines are left out; the lines before the first shown and
// after the last are not shown either. A learner's edit of the source shows
// here as its first line that the listing does not hold, so that one test
// can say so plainly, and the tests bound to the lesson's own source are
// skipped for that reason instead of failing one by one.

#ifndef LESSON_SOURCE_HPP
#define LESSON_SOURCE_HPP

#include "readme.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace lesson_source {

namespace detail {

inline std::string
shown(const std::string &line)
{
	auto from = line.find_first_not_of(" \t");
	return "`" + (from == std::string::npos ? std::string() : line.substr(from)) + "`";
}

// The lines changed, then the lines left out.
using cost_t = std::pair<std::size_t, std::size_t>;

inline cost_t
plus(cost_t c, std::size_t changed, std::size_t left_out)
{
	return {c.first + changed, c.second + left_out};
}

// The source aligned with the listing: cost[i][j] is what it takes to make
// source[0, j) read as listing[0, i), the lines before the first one shown
// left out.
class alignment {
public:
	alignment(const std::vector<std::string> &listing, const std::vector<std::string> &source)
	    : listing_(listing), source_(source),
	      cost_(listing.size() + 1, std::vector<cost_t>(source.size() + 1))
	{
		for (std::size_t j = 0; j <= source.size(); j++)
			cost_[0][j] = {0, j};
		for (std::size_t i = 1; i <= listing.size(); i++)
			for (std::size_t j = 0; j <= source.size(); j++)
				cost_[i][j] = best(i, j);
	}

	// The first change in the file, or "".
	[[nodiscard]] std::string first_change() const
	{
		// The lines after the last one shown are left out too.
		const std::size_t n = listing_.size();
		const std::size_t m = source_.size();
		std::size_t j = 0;
		for (std::size_t k = 0; k <= m; k++)
			if (plus(cost_[n][k], 0, m - k) < plus(cost_[n][j], 0, m - j))
				j = k;
		// Back from the end, keeping the change met last, and the last met
		// of a line that is not blank: an edit that adds a blank line and
		// code is told by its code.
		std::string first;
		std::string first_shown;
		for (std::size_t i = n; i > 0;) {
			std::string change;
			bool blank = false;
			back(i, j, change, blank);
			if (change.empty())
				continue;
			first = change;
			if (!blank)
				first_shown = change;
		}
		return first_shown.empty() ? first : first_shown;
	}

private:
	[[nodiscard]] bool left_out(std::size_t i) const { return listing_[i - 1] == "// …"; }

	[[nodiscard]] cost_t best(std::size_t i, std::size_t j) const
	{
		if (left_out(i))
			return j == 0 ? cost_[i - 1][0]
				      : std::min(cost_[i - 1][j], plus(cost_[i][j - 1], 0, 1));
		if (j == 0)
			return plus(cost_[i - 1][0], 1, 0);
		std::size_t same = listing_[i - 1] == source_[j - 1] ? 0 : 1;
		return std::min({plus(cost_[i - 1][j - 1], same, 0), plus(cost_[i - 1][j], 1, 0),
				 plus(cost_[i][j - 1], 1, 0)});
	}

	// One step back from (i, j) along a cheapest way, saying any change met
	// and whether the line it is about is blank.
	void back(std::size_t &i, std::size_t &j, std::string &change, bool &blank) const
	{
		auto is_blank = [](const std::string &line) {
			return line.find_first_not_of(" \t") == std::string::npos;
		};
		const auto &here = cost_[i][j];
		const auto &l = listing_[i - 1];
		if (left_out(i)) {
			if (j == 0 || here == cost_[i - 1][j])
				i--;
			else
				j--;
		} else if (j > 0 && l == source_[j - 1] && here == cost_[i - 1][j - 1]) {
			i--;
			j--;
		} else if (j > 0 && here == plus(cost_[i - 1][j - 1], 1, 0)) {
			change = at(j) + shown(source_[j - 1]) + ", where the lesson has " +
				 shown(l);
			blank = is_blank(source_[j - 1]);
			i--;
			j--;
		} else if (j > 0 && here == plus(cost_[i][j - 1], 1, 0)) {
			change = at(j) + shown(source_[j - 1]) + ", which the lesson does not have";
			blank = is_blank(source_[j - 1]);
			j--;
		} else {
			change = at(j + 1) +
				 (j < source_.size()
					  ? "the lesson has " + shown(l) + " before " +
						    shown(source_[j])
					  : "the file ends where the lesson has " + shown(l));
			blank = is_blank(l);
			i--;
		}
	}

	static std::string at(std::size_t line) { return "line " + std::to_string(line) + ": "; }

	const std::vector<std::string> &listing_;
	const std::vector<std::string> &source_;
	std::vector<std::vector<cost_t>> cost_;
};

}  // namespace detail

// The first place where `source` departs from `listing`, as "line N: ...", or
// "" where the listing holds it. The two are aligned with the fewest lines
// added, taken out or changed, a "// …" line standing for any lines, and of
// those alignments, with the fewest lines left out; the listing's first and
// last lines need not be the file's.
inline std::string
departure(const std::vector<std::string> &listing, const std::vector<std::string> &source)
{
	return detail::alignment(listing, source).first_change();
}

// Where src/callback.cpp departs from the lesson's listing of it, in a
// sentence that starts "src/callback.cpp differs", or "".
inline std::string
differs()
{
	auto listing = readme::find("listing", "src/callback.cpp");
	auto at =
		departure(readme::lines_of(listing.text),
			  readme::lines_of(readme::slurp(CALLBACK_SOURCE_DIR "/src/callback.cpp")));
	return at.empty() ? "" : "src/callback.cpp differs from the lesson's at " + at;
}

// What git does with a change kept aside, for the messages that name it.
constexpr const char *put_aside = "git stash puts your change aside, git stash pop brings it back";

// Why a test bound to the lesson's own source (its transcripts, its
// listing's lines, the README's blocks, the sessions, the experiments'
// patches) is skipped, or "" where src/callback.cpp is the lesson's.
inline std::string
bound()
{
	static const std::string why = [] {
		auto at = differs();
		if (at.empty())
			return at;
		const std::string skipped =
			"; the tests bound to the lesson's own source are skipped for that reason";
		return at + skipped + " (" + put_aside + ")";
	}();
	return why;
}

// A fixture whose tests are all bound to the lesson's own source: each is
// skipped, with the reason, where src/callback.cpp is not the lesson's.
// Base's own SetUp comes first, and a skip there stands.
template <class Base>
class bound_to_lesson : public Base {
protected:
	void SetUp() override
	{
		Base::SetUp();
		if (::testing::Test::IsSkipped())
			return;
		if (auto why = bound(); !why.empty())
			GTEST_SKIP() << why;
	}
};

// The lesson's program as its listing shows it, whatever src/callback.cpp
// holds: the listing's lines, the one header they need before them and the
// lines left out dropped, for the tests of the walkthrough's own, which hold
// for any source but tell the lesson's story.
inline std::string
program()
{
	std::string text = "#include <cstdio>\n";
	for (const auto &l : readme::lines_of(readme::find("listing", "src/callback.cpp").text))
		if (l != "// …")
			text += l + "\n";
	return text;
}

}  // namespace lesson_source

#endif
