/* System calls shared by every architecture's tables. */
#ifndef KOVRA_SYSCALLS_H
#define KOVRA_SYSCALLS_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Every slot without a call: -ENOSYS. */
long sys_ni_syscall(void);
KOVRA_END_DECLS

#endif
