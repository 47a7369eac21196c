/* Host stand-ins for the netlink attribute tests: a current task with a
 * command name, a rate limiter that lets every message through and counts
 * them. */
#include <string>
#include <kovra/sched.h>
#include <kovra/ratelimit.h>
#include <kovra/printk.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace kovra {

int nl_host_ratelimit_calls;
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
