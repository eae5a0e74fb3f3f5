# Stop at each call of the handler, then run; input from /dev/null, so that
# no call waits for Enter. It stops in myfunc, with value=0.
break myfunc
run </dev/null
# Who made this call: init, at line 15, `func(0);`, itself called by main.
backtrace
# (handler) 0x0: the slot is still empty, so this call came through the
# argument.
print savedfunc
# Stop when the value of savedfunc changes. It stops in init, with
# Old value = (handler) 0x0 and New value = ... <myfunc(int)>, and shows
# line 17, `savedfunc(1);`, not the store, line 16, `savedfunc = func;`:
# a watchpoint reports a write once the instruction that made it is done,
# and that store was the last of line 16, so line 17 is what runs next.
watch savedfunc
continue
# Stop wherever savedfunc is read, too. It stops in init, in line 17 still,
# with Value = ... <myfunc(int)>: the read that fetches the handler for the
# call with 1. gdb gives an address first (0x... in init), as it does for
# any stop in the middle of a line: the read is done, the call not yet.
rwatch savedfunc
continue
# In myfunc again, with value 1: this call came through savedfunc.
continue
print value
# Up to the caller's frame, init, in line 17: the slot and the argument
# point to the same function, so this says true.
up
print savedfunc == func
# The read for the call with 2, in line 18, `savedfunc(2);`, then myfunc
# with 2, then the end of the run; quit asks nothing once the program ended.
continue
continue
continue
quit
