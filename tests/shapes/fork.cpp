// fork - a handler called in the parent and in the child it forks, and a shell started by system

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using handler = void (*)(int);

static handler savedfunc;

static void
myfunc(int value)
{
	(void)std::printf("myfunc %d\n", value);
	(void)std::fflush(stdout);
}

static int
shell()
{
	return std::system("exit 3");  // NOLINT(cert-env33-c): the shell is the shape
}

int
main()
{
	savedfunc = myfunc;
	const pid_t child = fork();
	if (child == 0) {
		savedfunc(2);
		_exit(0);
	}
	int status = -1;
	(void)waitpid(child, &status, 0);
	savedfunc(1);
	const int shelled = shell();
	// The child's and the shell's own ends, untouched by the debugger.
	const bool ran = WIFEXITED(status) && WEXITSTATUS(status) == 0 && WIFEXITED(shelled) &&
			 WEXITSTATUS(shelled) == 3;
	return ran ? 0 : 1;
}
