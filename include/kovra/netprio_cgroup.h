/* The network class and priority control groups, as a socket meets
 * them: the class id and priority index it records when it is made. */
#ifndef KOVRA_NETPRIO_CGROUP_H
#define KOVRA_NETPRIO_CGROUP_H

#include <kovra/types.h>

struct sock;

KOVRA_BEGIN_DECLS
/* The creating task's net_cls class id and net_prio index. */
void sock_update_classid(struct sock *sk);
void sock_update_netprioidx(struct sock *sk);
KOVRA_END_DECLS

#endif
