# Stop at each call of the handler, then run; input from /dev/null, so that
# no call waits for Enter. It stops in myfunc, with value=0.
break myfunc
run </dev/null
# Who made this call: init, itself called by main.
backtrace
# (handler) 0x0: the slot is still empty, so this call came through the
# argument.
print savedfunc
# Stop wherever savedfunc is written. It stops in init, with
# Old value = (handler) 0x0 and New value = ... <myfunc(int)>, showing
# line 17, the line after the store.
watch savedfunc
continue
# Stop wherever savedfunc is read, too. It stops in init, at line 17 still,
# with Value = ... <myfunc(int)>: the read that fetches the handler for the
# call with 1.
rwatch savedfunc
continue
# In myfunc again, with value 1: this call came through savedfunc.
continue
print value
# Up to the caller's frame, init: the slot and the argument point to the
# same function, so this says true.
up
print savedfunc == func
# The read for the call with 2, myfunc with 2, then the end of the run;
# quit asks nothing once the program has ended.
continue
continue
continue
quit
