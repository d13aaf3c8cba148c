;; ollix_init is declared without a result: the call itself fails.
(module
  (import "env" "memory" (memory 1 1 shared))
  (func (export "ollix_init"))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update")))
