// readme - the README's listings and transcripts, so that tests can hold them to the truth

#include "readme.hpp"

#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace readme {

namespace {

std::vector<std::string>
lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string l; std::getline(in, l);)
		lines.push_back(l);
	return lines;
}

bool
starts(const std::string &s, const std::string &prefix)
{
	return s.compare(0, prefix.size(), prefix) == 0;
}

std::vector<block>
parse(const std::string &text)
{
	const std::string open = "<!-- checked: ";
	const std::string close = " -->";
	auto lines = lines_of(text);
	std::vector<block> found;
	for (std::size_t i = 0; i < lines.size(); i++) {
		const auto &l = lines[i];
		if (!starts(l, open) || l.size() < open.size() + close.size() ||
		    l.compare(l.size() - close.size(), close.size(), close) != 0)
			continue;
		block b;
		std::istringstream words(
			l.substr(open.size(), l.size() - open.size() - close.size()));
		words >> b.kind >> b.name;
		b.line = static_cast<int>(i + 1);
		// The fence right after the marker, and the one that closes it.
		if (i + 1 >= lines.size() || !starts(lines[i + 1], "```")) {
			ADD_FAILURE()
				<< "README.md:" << b.line << ": no ``` block right after the mark";
			continue;
		}
		b.lang = lines[i + 1].substr(3);
		std::size_t j = i + 2;
		for (; j < lines.size() && lines[j] != "```"; j++)
			b.text += lines[j] + "\n";
		if (j == lines.size())
			ADD_FAILURE() << "README.md:" << b.line << ": the block is never closed";
		found.push_back(b);
		i = j;
	}
	return found;
}

// What bash says of a command that a signal ended, and the status it gives it.
std::string
shell_says(int status)
{
	if (WIFSIGNALED(status))
		return std::string(::strsignal(WTERMSIG(status))) + "\n" +
		       std::to_string(128 + WTERMSIG(status)) + "\n";
	if (WIFEXITED(status))
		return std::to_string(WEXITSTATUS(status)) + "\n";
	return "?\n";
}

}  // namespace

std::string
slurp(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		ADD_FAILURE() << "cannot read " << path;
	return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

const std::vector<block> &
blocks()
{
	static const std::vector<block> all = parse(slurp(CALLBACK_README));
	return all;
}

std::vector<block>
of_kind(const std::string &kind)
{
	std::vector<block> some;
	for (const auto &b : blocks())
		if (b.kind == kind)
			some.push_back(b);
	return some;
}

block
find(const std::string &kind, const std::string &name)
{
	std::vector<block> some;
	for (const auto &b : of_kind(kind))
		if (b.name == name)
			some.push_back(b);
	if (some.size() != 1) {
		ADD_FAILURE() << "README.md has " << some.size()
			      << " blocks marked \"checked: " << kind << (name.empty() ? "" : " ")
			      << name << "\", not one";
		return {};
	}
	return some.front();
}

std::string
shell_run(const std::string &shown, const child::result &r)
{
	return "$ " + shown + " </dev/null >out.txt; echo $?; cat out.txt\n" +
	       shell_says(r.status) + r.out;
}

void
play(child::terminal &t, const block &b)
{
	auto lines = lines_of(b.text);
	ASSERT_GE(lines.size(), 2U) << "README.md:" << b.line << ": a command and an end at least";
	ASSERT_TRUE(starts(lines.front(), "$ ")) << "README.md:" << b.line << ": no command first";
	for (std::size_t i = 1; i + 1 < lines.size(); i++) {
		if (lines[i].empty()) {
			ASSERT_TRUE(t.waits())
				<< "README.md:" << b.line << ": Enter at line " << i + 1;
			t.type("\r");
			ASSERT_TRUE(t.shows("\r\n")) << "README.md:" << b.line;
		} else {
			ASSERT_TRUE(t.shows(lines[i] + "\r\n")) << "README.md:" << b.line;
		}
	}
	int status = t.status();
	const auto &end = lines.back();
	if (end == "$")
		EXPECT_EQ(child::describe(status), "exit 0") << "README.md:" << b.line;
	else
		EXPECT_EQ(WIFSIGNALED(status) ? ::strsignal(WTERMSIG(status))
					      : child::describe(status),
			  end)
			<< "README.md:" << b.line;
	EXPECT_EQ(t.rest(), "") << "README.md:" << b.line << ": shown after the last line";
}

}  // namespace readme
