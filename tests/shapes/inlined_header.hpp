// inlined_header - a function always put inside its callers, at -O0 too (as libstdc++ 14 does)

#ifndef INLINED_HEADER_HPP
#define INLINED_HEADER_HPP

[[gnu::always_inline]] inline int
doubled(int value)
{
	return 2 * value;
}

#endif
