# guest/ollix_thread.s: the entry point of guest threads.
# Each thread's instance starts with the module's initial stack pointer, which the
# main thread already uses, so the thread first moves __stack_pointer to the stack
# that ollix_thread_spawn made for it (the first word of its start block), runs
# ollix_thread_main, and finally marks the block done (its fifth word) so that the
# stack can be reclaimed: nothing touches the stack after that store.
	.globaltype	__stack_pointer, i32
	.functype	ollix_thread_main (i32, i32) -> ()

	.globl	wasi_thread_start
	.export_name	wasi_thread_start, wasi_thread_start
	.type	wasi_thread_start,@function
wasi_thread_start:
	.functype	wasi_thread_start (i32, i32) -> ()
	local.get	1
	i32.load	0
	global.set	__stack_pointer
	local.get	0
	local.get	1
	call	ollix_thread_main
	local.get	1
	i32.const	1
	i32.atomic.store	16
	end_function
