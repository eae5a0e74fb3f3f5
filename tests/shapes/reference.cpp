// reference - a handler reached through a reference to a struct of file scope,
// and a count kept through a reference to a local

#include <cstdio>

struct button {
	void (*on_click)(int);
};

static button ok;

static void
clicked(int n)
{
	(void)std::printf("clicked %d\n", n);
}

static void
press(const button &b, int n, int &count)
{
	b.on_click(n);
	count++;
}

int
main()
{
	int count = 0;
	ok.on_click = clicked;
	press(ok, 1, count);
	return count == 1 ? 0 : 1;
}
