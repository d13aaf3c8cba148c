;; A guest that misbehaves on request. ollix_on_input(type, ...) with type:
;;   21 recurses without end        22 loads past the end of its memory
;;   23 executes unreachable        24 divides by zero
;;   25 calls through a table slot that holds nothing
;;   26 grows its memory past the maximum and logs what memory.grow answered
;;   27 starts a guest thread that recurses without end
;;   28 recurses, calling "log" at every level
;;   29 starts a guest thread whose start argument points outside memory
;; Every other record logs "alive", so a test sees that the main loop goes on.
(module
  (import "env" "memory" (memory 1 2 shared))
  (import "ollix" "log" (func $log (param i32 i32)))
  (import "wasi" "thread-spawn" (func $spawn (param i32) (result i32)))
  (table 2 funcref)
  (data (i32.const 0) "alive")
  (func $down (param $n i32) (result i32)
    (i32.add (call $down (i32.add (local.get $n) (i32.const 1))) (i32.const 1)))
  (func $down_logging (param $n i32)
    (call $log (i32.const 0) (i32.const 0))
    (call $down_logging (i32.add (local.get $n) (i32.const 1))))
  (func (export "ollix_init") (result i32) (i32.const 0))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update"))
  (func (export "wasi_thread_start") (param $id i32) (param $arg i32)
    (if (i32.eq (local.get $arg) (i32.const 7)) (then (drop (call $down (i32.const 0)))))
    ;; any other argument is an address to read
    (drop (i32.load (local.get $arg))))
  (func (export "ollix_on_input") (param $type i32) (param i32 i32 i32 i32)
    (block $done
      (if (i32.eq (local.get $type) (i32.const 21)) (then (drop (call $down (i32.const 0))) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 22))
        (then (drop (i32.load (i32.const 0xFFFFFFF0))) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 23)) (then unreachable))
      (if (i32.eq (local.get $type) (i32.const 24))
        (then (drop (i32.div_s (i32.const 1) (i32.sub (local.get $type) (i32.const 24)))) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 25))
        (then (call_indirect (i32.const 1)) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 26))
        (then
          (i32.store (i32.const 16) (memory.grow (i32.const 5)))
          (call $log (i32.const 16) (i32.const 4))
          (br $done)))
      (if (i32.eq (local.get $type) (i32.const 27))
        (then (drop (call $spawn (i32.const 7))) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 28)) (then (call $down_logging (i32.const 0)) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 29))
        (then (drop (call $spawn (i32.const 0x7FFFFFF0))) (br $done)))
      (call $log (i32.const 0) (i32.const 5)))))
