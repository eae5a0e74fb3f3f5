// typed_values - a char, a double, a struct by value, a string of two lines, a FILE *

#include <cstdio>

struct point {
	int x;
	double y;
};

static void
show(char c, double d, point p, const char *text, FILE *out)
{
	(void)std::fprintf(out, "%c %g %d %g %s\n", c, d, p.x, p.y, text);
}

int
main()
{
	constexpr double half = 0.5;

	show('x', 3 * half, point{2, half / 2}, "two\nlines, \"quoted\"", stdout);
	return 0;
}
