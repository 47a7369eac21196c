/* The bpf system call's settings. */
#ifndef KOVRA_BPF_H
#define KOVRA_BPF_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* kernel.unprivileged_bpf_disabled: once 1, only administrators may call
 * bpf; it cannot be set back to 0. */
extern int sysctl_unprivileged_bpf_disabled;
/* Whether programs are compiled to machine code, and hardened. */
extern int bpf_jit_enable;
extern int bpf_jit_harden;
KOVRA_END_DECLS

#endif
