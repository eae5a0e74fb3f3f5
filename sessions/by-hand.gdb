# Stop at each call of the handler. Input from /dev/null: no call waits.
break myfunc
run </dev/null
# myfunc(value=0), called by init at line 15, `func(0);`, called by main.
backtrace
# 0x0: the slot is empty, so this call came through the argument.
print savedfunc
# Stop when savedfunc changes: Old value 0x0, New value <myfunc(int)>.
# gdb shows line 17, not the store in line 16: the store was line 16's
# last instruction.
watch savedfunc
continue
# Stop at a read too: in line 17, the read for the call with 1. gdb gives
# an address first, since it stops in the middle of the line.
rwatch savedfunc
continue
# myfunc again, with value 1: this call came through savedfunc.
continue
print value
# Up to init's frame: the slot and the argument are the same, true.
up
print savedfunc == func
# The read in line 18, myfunc with 2, then the end of the run.
continue
continue
continue
quit
