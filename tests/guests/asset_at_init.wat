;; Opens an asset in ollix_init (the sandbox keeps its descriptor open) and
;; logs "input" for every record that ollix_on_input gets: the asset's bytes
;; must never be read as input, whatever descriptors the parent left closed.
(module
  (import "env" "memory" (memory 1 1 shared))
  (import "ollix" "log" (func $log (param i32 i32)))
  (import "ollix" "asset_size" (func $asset_size (param i32) (result i32)))
  (data (i32.const 0) "4444444444444444444444444444444444444444444444444444444444444444")
  (data (i32.const 64) "input")
  (func (export "ollix_init") (result i32)
    (drop (call $asset_size (i32.const 0)))
    (i32.const 0))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_on_input") (param i32 i32 i32 i32 i32)
    (call $log (i32.const 64) (i32.const 5)))
  (func (export "ollix_update")))
