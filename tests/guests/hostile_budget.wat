;; Tries to hold more than the sandbox allows over all of its stores at once: the
;; main instance (0) and two guest threads' (1 and 2) each grow two memories of
;; their own (512 MiB at most each, 3 GiB in all) 4 MiB at a time until refused,
;; touching every page they get, and keep it. Each logs "granted <n> <pages of 64 KiB>";
;; the last of the three to finish then asks for one more thread and logs
;; "spawn <its answer>". The threads then wait, holding their memories.
;; Any input record then ends thread 2 and has the main instance ask for a thread
;; (3) until one starts, and log "respawn <its id>"; thread 3 takes what it can
;; as the others did and keeps it.
(module
  (import "env" "memory" (memory $shared 1 1 shared))
  (import "ollix" "log" (func $log (param i32 i32)))
  (import "wasi" "thread-spawn" (func $spawn (param i32) (result i32)))
  (memory $a 1 8192)
  (memory $b 1 8192)
  ;; Passive, copied in once by ollix_init: every instance would write an active
  ;; segment into the shared memory again, under the others' feet.
  (data $prefixes "granted 0 \00\00\00\00\00\00granted 1 \00\00\00\00\00\00granted 2 \00\00\00\00\00\00granted 3 \00\00\00\00\00\00spawn \00\00\00\00\00\00\00\00\00\00respawn ")
  ;; In the shared memory: 0 + 16 x n, 64, 80: the prefixes of instance n's,
  ;; the spawn and the respawn line; 256: how many instances have finished
  ;; taking; 260 + 4 x n: thread n ends when it is not 0; 280: never set, to
  ;; sleep on; 384 + 32 x n, 544, 576: the lines themselves.
  ;; (The atomics name no memory: the shared one is memory 0.)

  ;; Writes "<prefix at $from, $length bytes><$value in decimal>" at $to and logs it.
  (func $log_number (param $from i32) (param $length i32) (param $value i32) (param $to i32)
    (local $end i32) (local $digits i32) (local $v i32)
    (memory.copy $shared $shared (local.get $to) (local.get $from) (local.get $length))
    (local.set $end (i32.add (local.get $to) (local.get $length)))
    (if (i32.lt_s (local.get $value) (i32.const 0))
      (then
        (i32.store8 $shared (local.get $end) (i32.const 0x2D))
        (local.set $end (i32.add (local.get $end) (i32.const 1)))
        (local.set $value (i32.sub (i32.const 0) (local.get $value)))))
    (local.set $v (local.get $value))
    (loop $count
      (local.set $digits (i32.add (local.get $digits) (i32.const 1)))
      (local.set $v (i32.div_u (local.get $v) (i32.const 10)))
      (br_if $count (local.get $v)))
    (local.set $v (local.get $digits))
    (loop $write
      (local.set $v (i32.sub (local.get $v) (i32.const 1)))
      (i32.store8 $shared (i32.add (local.get $end) (local.get $v))
        (i32.add (i32.const 0x30) (i32.rem_u (local.get $value) (i32.const 10))))
      (local.set $value (i32.div_u (local.get $value) (i32.const 10)))
      (br_if $write (local.get $v)))
    (call $log (local.get $to) (i32.sub (i32.add (local.get $end) (local.get $digits)) (local.get $to))))

  ;; Writes a byte into every 4 KiB of the 4 MiB at $at, so that all of it is
  ;; resident. (Stores, not memory.fill: the engine's memset would make a thread
  ;; sanitizer's shadow of it resident too.)
  (func $touch_a (param $at i32)
    (local $end i32)
    (local.set $end (i32.add (local.get $at) (i32.const 0x400000)))
    (loop $page
      (i32.store8 $a (local.get $at) (i32.const 1))
      (local.set $at (i32.add (local.get $at) (i32.const 4096)))
      (br_if $page (i32.lt_u (local.get $at) (local.get $end)))))
  (func $touch_b (param $at i32)
    (local $end i32)
    (local.set $end (i32.add (local.get $at) (i32.const 0x400000)))
    (loop $page
      (i32.store8 $b (local.get $at) (i32.const 1))
      (local.set $at (i32.add (local.get $at) (i32.const 4096)))
      (br_if $page (i32.lt_u (local.get $at) (local.get $end)))))

  ;; Grows $a, then $b, 64 pages at a time until each is refused, touching each
  ;; grant; the pages each memory holds in the end, added up.
  (func $take_all (result i32)
    (local $at i32)
    (block $a_refused
      (loop $more
        (local.set $at (memory.grow $a (i32.const 64)))
        (br_if $a_refused (i32.eq (local.get $at) (i32.const -1)))
        (call $touch_a (i32.shl (local.get $at) (i32.const 16)))
        (br $more)))
    (block $b_refused
      (loop $more
        (local.set $at (memory.grow $b (i32.const 64)))
        (br_if $b_refused (i32.eq (local.get $at) (i32.const -1)))
        (call $touch_b (i32.shl (local.get $at) (i32.const 16)))
        (br $more)))
    (i32.add (memory.size $a) (memory.size $b)))

  (func $attack (param $n i32)
    (call $log_number (i32.shl (local.get $n) (i32.const 4)) (i32.const 10) (call $take_all)
      (i32.add (i32.const 384) (i32.shl (local.get $n) (i32.const 5))))
    (if (i32.eq (i32.atomic.rmw.add (i32.const 256) (i32.const 1)) (i32.const 2))
      (then
        (call $log_number (i32.const 64) (i32.const 6) (call $spawn (i32.const 9)) (i32.const 544)))))

  (func (export "ollix_init") (result i32)
    (memory.init $prefixes (i32.const 0) (i32.const 0) (i32.const 88))
    (drop (call $spawn (i32.const 1)))
    (drop (call $spawn (i32.const 2)))
    (call $attack (i32.const 0))
    (i32.const 0))
  (func (export "wasi_thread_start") (param $id i32) (param $n i32)
    (if (i32.eq (local.get $n) (i32.const 9)) (then (return)))
    (call $attack (local.get $n))
    (drop (memory.atomic.wait32 (i32.add (i32.const 260) (i32.shl (local.get $n) (i32.const 2)))
      (i32.const 0) (i64.const -1))))
  (func (export "ollix_on_input") (param i32 i32 i32 i32 i32)
    (local $id i32) (local $tries i32)
    (i32.atomic.store (i32.const 268) (i32.const 1))
    (drop (memory.atomic.notify (i32.const 268) (i32.const 1)))
    ;; Its store is deleted once its call returns: until then the budget is spent.
    (loop $again
      (local.set $id (call $spawn (i32.const 3)))
      (local.set $tries (i32.add (local.get $tries) (i32.const 1)))
      (if (i32.and (i32.eq (local.get $id) (i32.const -1)) (i32.lt_u (local.get $tries) (i32.const 20000)))
        (then
          (drop (memory.atomic.wait32 (i32.const 280) (i32.const 0) (i64.const 1000000)))
          (br $again))))
    (call $log_number (i32.const 80) (i32.const 8) (local.get $id) (i32.const 576)))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update")))
