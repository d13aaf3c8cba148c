;; Spawns a thread but exports no wasi_thread_start: the spawn still gives an id
;; (logged as 4 bytes), and the thread ends at once without a word.
(module
  (import "env" "memory" (memory 1 1 shared))
  (import "ollix" "log" (func $log (param i32 i32)))
  (import "wasi" "thread-spawn" (func $spawn (param i32) (result i32)))
  (func (export "ollix_init") (result i32)
    (i32.store (i32.const 0) (call $spawn (i32.const 0)))
    (call $log (i32.const 0) (i32.const 4))
    (i32.const 0))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update")))
