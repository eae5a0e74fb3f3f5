// lambda_relay - a function whose only call is of a lambda's, by name: no invoker, so told

#include <cstdio>

static void
relay(int value)
{
	auto show = [](int v) { (void)std::printf("shown %d\n", v); };
	show(value);
}

int
main()
{
	relay(4);
	return 0;
}
