;; _initialize runs before ollix_init: it leaves a mark that ollix_init logs.
(module
  (import "env" "memory" (memory 1 1 shared))
  (import "ollix" "log" (func $log (param i32 i32)))
  (func (export "_initialize") (i32.store8 (i32.const 0) (i32.const 0x21)))
  (func (export "ollix_init") (result i32)
    (call $log (i32.const 0) (i32.const 1))
    (i32.const 0))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update")))
