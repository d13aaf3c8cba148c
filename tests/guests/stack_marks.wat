;; A guest that says where its main stack lies, as the SDK's modules do (the
;; linker's __stack_low and __stack_high exported: [0, 65536) here), and stores
;; where a record says: ollix_on_input(type, sub, len, a, b) stores at address
;; a * 65536 + (b & 0xffff): type 30 from the main thread, type 32 the same with
;; an offset of 256 (past 2^32 from the top), type 31 from a guest thread.
(module
  (import "env" "memory" (memory 2 2 shared))
  (import "wasi" "thread-spawn" (func $spawn (param i32) (result i32)))
  (global (export "__stack_low") i32 (i32.const 0))
  (global (export "__stack_high") i32 (i32.const 65536))
  (func $address (param $a i32) (param $b i32) (result i32)
    (i32.or (i32.shl (local.get $a) (i32.const 16)) (i32.and (local.get $b) (i32.const 0xffff))))
  (func (export "ollix_init") (result i32) (i32.const 0))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update"))
  (func (export "ollix_on_input") (param $type i32) (param $sub i32) (param $len i32) (param $a i32) (param $b i32)
    (if (i32.eq (local.get $type) (i32.const 30))
      (then (i32.store (call $address (local.get $a) (local.get $b)) (i32.const 1))))
    (if (i32.eq (local.get $type) (i32.const 32))
      (then (i32.store offset=256 (call $address (local.get $a) (local.get $b)) (i32.const 1))))
    (if (i32.eq (local.get $type) (i32.const 31))
      (then (drop (call $spawn (call $address (local.get $a) (local.get $b)))))))
  (func (export "wasi_thread_start") (param $id i32) (param $arg i32)
    (i32.store (local.get $arg) (i32.const 1))))
