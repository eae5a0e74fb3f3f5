# Stop at each call of the handler. Input from /dev/null: no call waits.
b myfunc
run </dev/null
# In myfunc with 0, called by init at line 15, `func(0);`.
bt
# 0x0: the slot is empty, so the call came through the argument.
p savedfunc
# Stop when savedfunc changes. It stops at line 17: the store was the last
# instruction of line 16.
watch savedfunc
c
# myfunc with 1. `up` shows its caller, init, at line 17, `savedfunc(1);`:
# this call came through the slot.
c
up
# In init's frame, the slot and the argument are the same: `true`.
p savedfunc == func
# myfunc with 2, then the end of the run.
c
c
quit
