/* Sending signals to tasks. */
#ifndef KOVRA_SIGNAL_H
#define KOVRA_SIGNAL_H

#include <kovra/types.h>

struct task_struct;

#define SIGTRAP 5
#define SIGXFSZ 25

KOVRA_BEGIN_DECLS
/* Sends sig to p; priv: as the kernel, whatever the permissions. */
int send_sig(int sig, struct task_struct *p, int priv);
KOVRA_END_DECLS

#endif
