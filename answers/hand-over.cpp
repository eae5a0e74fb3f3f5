// callback - call one handler through the pointer it was given, then through a saved copy

#include <cerrno>
#include <cstdio>
#include <cstring>

using handler = void (*)(int);

static handler savedfunc;

static void
otherfunc(int value)
{
	(void)std::printf("In otherfunc() mit %d!\n", value);
	(void)std::getchar();
}

static void
init(handler func)
{
	(void)std::printf("In init()!\n");
	func(0);
	savedfunc = func;
	savedfunc(1);
	savedfunc(2);
}

static void
myfunc(int value)
{
	(void)std::printf("In myfunc() mit %d!\n", value);
	if (value == 1)
		savedfunc = otherfunc;
	// The character only paces the run: end of input or a read error just ends the wait.
	(void)std::getchar();
}

int
main()
{
	init(myfunc);

	// Redirected output is still in the buffer here; a lost line must not exit 0.
	int err = 0;
	if (std::fflush(stdout) == EOF)
		err = errno;
	if (err != 0) {
		(void)std::fprintf(stderr, "callback: write error: %s\n", std::strerror(err));
		return 1;
	}
	if (std::ferror(stdout) != 0) {
		(void)std::fputs("callback: write error\n", stderr);
		return 1;
	}
	return 0;
}
