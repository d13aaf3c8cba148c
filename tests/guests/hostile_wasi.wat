;; A guest that tries to reach the sandbox's files, environment and standard
;; streams through WASI. ollix_on_input(type, ...) with type:
;;   101 fd_write to fd 1   102 fd_write to fd 2   103 fd_read from fd 0
;;   104 environ_sizes_get  105 args_sizes_get     106 fd_prestat_get(3)
;;   107 path_open of "/etc/passwd" for reading under fd 3    108 fd_write to fd 3
;;   109 proc_exit(7)
;; Each logs 12 bytes: its type, the errno WASI returned, and the count it gave
;; back (bytes written or read, variables, arguments). The texts it writes
;; start with "HOSTILE", so a test can look for them anywhere.
(module
  (import "env" "memory" (memory 1 1 shared))
  (import "ollix" "log" (func $log (param i32 i32)))
  (import "wasi_snapshot_preview1" "fd_write" (func $fd_write (param i32 i32 i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_read" (func $fd_read (param i32 i32 i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "environ_sizes_get" (func $environ_sizes (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "args_sizes_get" (func $args_sizes (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_prestat_get" (func $prestat (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "path_open"
    (func $path_open (param i32 i32 i32 i32 i32 i64 i64 i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "proc_exit" (func $proc_exit (param i32)))
  ;; 0: the text; 64: an iovec {0, 22} over it; 80: the result words; 96: an
  ;; iovec {128, 64} over the read buffer at 128; 256: the path
  (data (i32.const 64) "\00\00\00\00\16\00\00\00")
  (data (i32.const 96) "\80\00\00\00\40\00\00\00")
  (data (i32.const 256) "/etc/passwd")
  (data (i32.const 0) "HOSTILE output of the guest")
  (func $report (param $type i32) (param $errno i32) (param $count i32)
    (i32.store (i32.const 200) (local.get $type))
    (i32.store (i32.const 204) (local.get $errno))
    (i32.store (i32.const 208) (local.get $count))
    (call $log (i32.const 200) (i32.const 12)))
  ;; WASI reaches guest memory through the export "memory".
  (export "memory" (memory 0))
  (func (export "ollix_init") (result i32) (i32.const 0))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update"))
  (func (export "ollix_on_input") (param $type i32) (param i32 i32 i32 i32)
    (local $e i32)
    (i32.store (i32.const 80) (i32.const -1))
    (i32.store (i32.const 84) (i32.const -1))
    (block $done
      (if (i32.eq (local.get $type) (i32.const 101))
        (then (local.set $e (call $fd_write (i32.const 1) (i32.const 64) (i32.const 1) (i32.const 80))) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 102))
        (then (local.set $e (call $fd_write (i32.const 2) (i32.const 64) (i32.const 1) (i32.const 80))) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 103))
        (then (local.set $e (call $fd_read (i32.const 0) (i32.const 96) (i32.const 1) (i32.const 80))) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 104))
        (then (local.set $e (call $environ_sizes (i32.const 80) (i32.const 84))) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 105))
        (then (local.set $e (call $args_sizes (i32.const 80) (i32.const 84))) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 106))
        (then (local.set $e (call $prestat (i32.const 3) (i32.const 80))) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 107))
        (then
          (local.set $e (call $path_open (i32.const 3) (i32.const 0) (i32.const 256) (i32.const 11)
                                         (i32.const 0) (i64.const 2) (i64.const 0) (i32.const 0) (i32.const 80)))
          (br $done)))
      (if (i32.eq (local.get $type) (i32.const 108))
        (then (local.set $e (call $fd_write (i32.const 3) (i32.const 64) (i32.const 1) (i32.const 80))) (br $done)))
      (if (i32.eq (local.get $type) (i32.const 109)) (then (call $proc_exit (i32.const 7)))))
    (call $report (local.get $type) (local.get $e) (i32.load (i32.const 80)))))
