/* Host stand-ins for the netlink attribute tests: a current task with a
 * command name, a rate limiter that lets every message through and counts
 * them, and the namespace services that the stand-in network namespace
 * names but the tests never reach (they stop the test if they are). */
#include <string>
#include <kovra/sched.h>
#include <kovra/ratelimit.h>
#include <kovra/printk.h>
#include <kovra/user_namespace.h>
#include <kovra/proc_ns.h>
#include <stdarg.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

namespace kovra {

int nl_host_ratelimit_calls;

struct user_namespace init_user_ns;
struct user_namespace *current_user_ns(void) { ::abort(); }
bool ns_capable(struct user_namespace *ns, int cap) { ::abort(); }
int proc_alloc_inum(unsigned int *inum) { ::abort(); }
void proc_free_inum(unsigned int inum) { ::abort(); }
static struct task_struct nl_host_task;

struct task_struct *get_current(void)
{
	if (!nl_host_task.comm[0])
		::strcpy(nl_host_task.comm, "nltest");
	return &nl_host_task;
}

int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	nl_host_ratelimit_calls++;
	return 1;
}


} // namespace kovra
