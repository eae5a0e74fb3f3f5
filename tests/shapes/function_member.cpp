// function_member - a class keeps a std::function member and calls it

#include <cstdio>
#include <functional>

class clicker {
public:
	// By reference: clang 14 at -O0 places a class passed by value in a
	// register for a few instructions only, a build the walkthrough refuses.
	// NOLINTNEXTLINE(modernize-pass-by-value)
	explicit clicker(const std::function<void(int)> &f) : on_click(f) {}
	void click(int n) const { on_click(n); }

private:
	std::function<void(int)> on_click;
};

static void
clicked(int value)
{
	(void)std::printf("clicked with %d\n", value);
}

int
main()
{
	const clicker b(clicked);
	b.click(3);
	return 0;
}
