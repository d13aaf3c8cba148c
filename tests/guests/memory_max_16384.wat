;; The largest memory allowed: 16384 pages (1 GiB).
(module
  (import "env" "memory" (memory 1 16384 shared))
  (import "ollix" "log" (func $log (param i32 i32)))
  (func (export "ollix_init") (result i32)
    (i32.store8 (i32.const 0) (i32.const 0x6b))
    (call $log (i32.const 0) (i32.const 1))
    (i32.const 0))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update")))
