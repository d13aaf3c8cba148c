;; Every export the loop calls for records fails in its own way; ollix_update logs
;; "u" each pass, so the test sees the loop go on.
(module
  (import "env" "memory" (memory 1 1 shared))
  (import "ollix" "log" (func $log (param i32 i32)))
  (func (export "ollix_init") (result i32) (i32.const 0))
  ;; length 1: traps; otherwise 2048
  (func (export "ollix_alloc") (param $n i32) (result i32)
    (if (i32.eq (local.get $n) (i32.const 1)) (then unreachable))
    (i32.const 2048))
  ;; logs "f" when called
  (func (export "ollix_free") (param i32)
    (i32.store8 (i32.const 1) (i32.const 0x66))
    (call $log (i32.const 1) (i32.const 1)))
  (func (export "ollix_on_resize") (param i32))          ;; the wrong signature
  (func (export "ollix_on_data") (param i32 i32) unreachable)
  (func (export "ollix_on_input") (param i32 i32 i32 i32 i32) unreachable)
  (func (export "ollix_update")
    (i32.store8 (i32.const 0) (i32.const 0x75))
    (call $log (i32.const 0) (i32.const 1))))
