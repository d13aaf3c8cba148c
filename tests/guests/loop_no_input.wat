;; No ollix_on_input: records of other types are dropped. Each ollix_update logs
;; "0" or "1", what input_pending answers then.
(module
  (import "env" "memory" (memory 1 1 shared))
  (import "ollix" "log" (func $log (param i32 i32)))
  (import "ollix" "input_pending" (func $pending (result i32)))
  (func (export "ollix_init") (result i32) (i32.const 0))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update")
    (i32.store8 (i32.const 0) (i32.add (i32.const 0x30) (call $pending)))
    (call $log (i32.const 0) (i32.const 1))))
