/* The bpf system call: not built yet; its setting only. */
#include <kovra/bpf.h>

KOVRA_BEGIN_DECLS

int sysctl_unprivileged_bpf_disabled;

KOVRA_END_DECLS
