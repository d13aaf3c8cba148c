;; A module that keeps the whole contract; ollix_init logs "ready".
(module
  (import "env" "memory" (memory 1 1 shared))
  (import "ollix" "log" (func $log (param i32 i32)))
  (func (export "ollix_init") (result i32)
    (i32.store (i32.const 16) (i32.const 0x64616572)) ;; "read"
    (i32.store8 (i32.const 20) (i32.const 0x79))      ;; "y"
    (call $log (i32.const 16) (i32.const 5))
    (i32.const 0))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update")))
