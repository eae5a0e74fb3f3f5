# Stop at each call of the handler. Input from /dev/null: no call waits.
break myfunc
run </dev/null
# In myfunc with 0, called by init at line 15, `func(0);`.
backtrace
# 0x0: the slot is empty, so the call came through the argument.
print savedfunc
# Stop when savedfunc changes. It stops at line 17: the store was the last
# instruction of line 16.
watch savedfunc
continue
# Stop at a read too: the read for the call with 1, inside line 17.
rwatch savedfunc
continue
# myfunc with 1: this call came through savedfunc.
continue
print value
# In init's frame, the slot and the argument are the same.
up
print savedfunc == func
# The read in line 18, myfunc with 2, the end of the run.
continue
continue
continue
quit
