;; tests/toolchain/contract_features.wat: a module that keeps the contract and uses
;; the proposals the sandbox's engine takes: atomics on the shared memory, SIMD,
;; relaxed SIMD and tail calls (exnref exceptions: the guests with the C library).
(module
  (import "env" "memory" (memory 1 16 shared))
  (func $sum (param i32) (result i32)
    (i32x4.extract_lane 0
      (i32x4.relaxed_laneselect (v128.load (local.get 0)) (v128.const i32x4 1 2 3 4)
                                (v128.const i32x4 -1 0 -1 0))))
  (func (export "ollix_init") (result i32)
    (drop (i32.atomic.rmw.add (i32.const 0) (i32.const 1)))
    (drop (call $sum (i32.const 16)))
    (i32.const 0))
  (func $alloc (export "ollix_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update") (return_call $update))
  (func $update))
