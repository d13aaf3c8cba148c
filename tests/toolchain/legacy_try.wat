;; tests/toolchain/legacy_try.wat: a module that keeps the contract but catches with
;; the legacy exception instructions (try/catch), which the engine refuses to compile.
(module
  (import "env" "memory" (memory 1 16 shared))
  (tag $oops)
  (func (export "ollix_init") (result i32)
    (try (result i32)
      (do (throw $oops))
      (catch $oops (i32.const 0))))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update")))
