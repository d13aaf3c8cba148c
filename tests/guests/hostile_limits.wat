;; Tries to take more memory than the sandbox allows, through what the first
;; memory import does not cover: a memory of its own (to 1.5 GiB), a 64-bit
;; memory (by 80 GiB) and a table (by 100 million entries). ollix_init and then
;; a guest thread, in an instance of its own, each log one letter per try:
;; R when the grow was refused (-1), G when it grew.
(module
  (import "env" "memory" (memory $shared 1 1 shared))
  (import "ollix" "log" (func $log (param i32 i32)))
  (import "wasi" "thread-spawn" (func $spawn (param i32) (result i32)))
  (memory $own 1)
  (memory $wide i64 1)
  (table $table 1 funcref)
  (func $letter (param $at i32) (param $refused i32)
    (i32.store8 $shared (local.get $at) (select (i32.const 0x52) (i32.const 0x47) (local.get $refused))))
  (func $try (param $at i32)
    (call $letter (local.get $at) (i32.eq (memory.grow $own (i32.const 24575)) (i32.const -1)))
    (call $letter (i32.add (local.get $at) (i32.const 1))
      (i64.eq (memory.grow $wide (i64.const 1310720)) (i64.const -1)))
    (call $letter (i32.add (local.get $at) (i32.const 2))
      (i32.eq (table.grow $table (ref.null func) (i32.const 100000000)) (i32.const -1)))
    (call $log (local.get $at) (i32.const 3)))
  (func (export "ollix_init") (result i32)
    (call $try (i32.const 0))
    (drop (call $spawn (i32.const 0)))
    (i32.const 0))
  (func (export "wasi_thread_start") (param i32 i32)
    (call $try (i32.const 16)))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update")))
