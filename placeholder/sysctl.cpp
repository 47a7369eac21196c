/* The sysctl tree and its value parsers: not built yet.  No /proc/sys
 * file exists, so no user request reaches a handler; a handler called
 * directly gets the parsers' refusal of input they cannot read (EINVAL),
 * and the value it guards stays unchanged. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/sysctl.h>

KOVRA_BEGIN_DECLS

int proc_dostring(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos)
{
	return -EINVAL;
}

int proc_dointvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos)
{
	return -EINVAL;
}

int proc_dointvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos)
{
	return -EINVAL;
}

int proc_dointvec_jiffies(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			  loff_t *ppos)
{
	return -EINVAL;
}

KOVRA_END_DECLS
