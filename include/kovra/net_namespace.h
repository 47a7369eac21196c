/* Network namespaces, as namespace sets copy and drop them. */
#ifndef KOVRA_NET_NAMESPACE_H
#define KOVRA_NET_NAMESPACE_H

#include <kovra/types.h>

struct net;
struct user_namespace;

KOVRA_BEGIN_DECLS
/* The old namespace with a reference, a new one with CLONE_NEWNET, or an
 * error pointer. */
struct net *copy_net_ns(unsigned long flags, struct user_namespace *user_ns, struct net *old_net);
void put_net(struct net *net);
KOVRA_END_DECLS

#endif
