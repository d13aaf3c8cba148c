;; A guest whose calls on the main thread never return, on request: each either
;; loops for ever or waits on its memory for a wake-up that never comes.
;;   ollix_init reads one byte of its save: 1 loops, 2 waits; otherwise it logs
;;   "ready" and returns 0.
;;   ollix_on_input(type, ...): 31 loops, 32 waits; 33 and 34 make the next
;;   ollix_update loop or wait; 35 spins on a busy loop for `len` ms of time_ms
;;   and then logs "spun". Every other record logs "alive".
(module
  (import "env" "memory" (memory 1 1 shared))
  (import "ollix" "log" (func $log (param i32 i32)))
  (import "ollix" "time_ms" (func $time_ms (result i32)))
  (import "ollix" "store_read" (func $store_read (param i32 i32) (result i32)))
  (data (i32.const 0) "readyalivespun")
  (global $next_update (mut i32) (i32.const 0))
  (func $stuck (param $how i32)
    (if (i32.eq (local.get $how) (i32.const 1)) (then (loop $again (br $again))))
    (if (i32.eq (local.get $how) (i32.const 2))
      (then (drop (memory.atomic.wait32 (i32.const 64) (i32.const 0) (i64.const -1))))))
  (func (export "ollix_init") (result i32)
    (drop (call $store_read (i32.const 128) (i32.const 1)))
    (call $stuck (i32.load8_u (i32.const 128)))
    (call $log (i32.const 0) (i32.const 5))
    (i32.const 0))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update")
    (call $stuck (global.get $next_update)))
  (func (export "ollix_on_input") (param $type i32) (param i32) (param $len i32) (param i32 i32)
    (local $until i32)
    (block $done
      (if (i32.eq (local.get $type) (i32.const 31)) (then (call $stuck (i32.const 1)) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 32)) (then (call $stuck (i32.const 2)) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 33)) (then (global.set $next_update (i32.const 1)) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 34)) (then (global.set $next_update (i32.const 2)) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 35))
        (then
          (local.set $until (i32.add (call $time_ms) (local.get $len)))
          (loop $spin (br_if $spin (i32.lt_s (call $time_ms) (local.get $until))))
          (call $log (i32.const 10) (i32.const 4))
          (br $done)))
      (call $log (i32.const 5) (i32.const 5)))))
