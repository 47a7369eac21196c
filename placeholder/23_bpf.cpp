/* The bpf system call: not built yet; its settings only (no compiler
 * reads the two just-in-time switches). */
#include <kovra/bpf.h>

KOVRA_BEGIN_DECLS

int sysctl_unprivileged_bpf_disabled;
int bpf_jit_enable;
int bpf_jit_harden;

KOVRA_END_DECLS
