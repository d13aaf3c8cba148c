;; One page too many.
(module
  (import "env" "memory" (memory 1 16385 shared))
  (func (export "ollix_init") (result i32) (i32.const 0))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update")))
