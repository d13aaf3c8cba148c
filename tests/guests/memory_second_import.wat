;; Only the first memory import counts: a shared one after an unshared one is
;; never looked at.
(module
  (import "env" "a" (memory 1 2))
  (import "env" "b" (memory 1 2 shared))
  (func (export "ollix_init") (result i32) (i32.const 0))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update")))
