/* The network class and priority control groups, as a socket meets
 * them: the class id and priority index it records when it is made. */
#ifndef KOVRA_NETPRIO_CGROUP_H
#define KOVRA_NETPRIO_CGROUP_H

#include <kovra/types.h>

struct sock;
struct sock_cgroup_data;

KOVRA_BEGIN_DECLS
/* The socket's control group, referenced while the socket lives. */
void cgroup_sk_alloc(struct sock_cgroup_data *skcd);
void cgroup_sk_free(struct sock_cgroup_data *skcd);
/* The creating task's net_cls class id and net_prio index. */
void sock_update_classid(struct sock *sk);
void sock_update_netprioidx(struct sock *sk);
KOVRA_END_DECLS

#endif
