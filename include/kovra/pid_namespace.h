/* Pid namespaces, as namespace sets copy and drop them. */
#ifndef KOVRA_PID_NAMESPACE_H
#define KOVRA_PID_NAMESPACE_H

#include <kovra/types.h>

struct pid_namespace;
struct user_namespace;

KOVRA_BEGIN_DECLS
struct pid_namespace *copy_pid_ns(unsigned long flags, struct user_namespace *user_ns,
				  struct pid_namespace *old_ns);
void put_pid_ns(struct pid_namespace *ns);
KOVRA_END_DECLS

#endif
