// tests/support/no_new_processes.cpp: no_new_processes PROGRAM ARGS... runs the
// program so that it may start threads but no process of its own: fork, vfork
// and a clone that shares no memory fail with EPERM (a seccomp filter; clone3,
// whose flags a filter cannot read, says ENOSYS, and the C library then starts
// its threads with clone). A clone into the same memory is let be: a thread, or
// LeakSanitizer's tracer at the end. The module cache's tests show with it that
// a hit compiles nothing (the compiler is forked).
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: no_new_processes PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    enum { ALLOW = 12, REFUSE = 13 };  // the two verdicts' places below (a jump only goes forward)
    struct sock_filter filter[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        /* 2 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        /* 5 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fork, REFUSE - 7, 0),
        /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_vfork, REFUSE - 8, 0),
        /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, ALLOW - 9),
        /* 9 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),  // flags, low half
        /* 10 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, ALLOW - 11, 0),
        /* 11 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VM, ALLOW - 12, REFUSE - 12),
        /* 12 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 13 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        perror("no_new_processes: seccomp");
        return 126;
    }
    execv(argv[1], argv + 1);
    perror("no_new_processes: exec");
    return 127;
}
