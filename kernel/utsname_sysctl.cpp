/* The UTS names under /proc/sys/kernel.  The rows point at the first
 * namespace's fields; every access is redirected to the same field of the
 * caller's own namespace, under uts_sem. */
#include <kovra/utsname.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/nsproxy.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sysctl.h>

KOVRA_BEGIN_DECLS

static void *get_uts(struct ctl_table *table)
{
	char *which = (char *)table->data;
	struct uts_namespace *uts_ns = current->nsproxy->uts_ns;

	which = (which - (char *)&init_uts_ns) + (char *)uts_ns;
	return which;
}

/* Takes uts_sem in the mode its callee chooses, or hands it on: not checked. */
int proc_do_uts_string(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		       loff_t *ppos)
	__no_thread_safety_analysis
{
	struct ctl_table uts_table;
	int r;

	uts_table = *table;
	uts_table.data = get_uts(table);
	if (write)
		down_write(&uts_sem);
	else
		down_read(&uts_sem);
	r = proc_dostring(&uts_table, write, buffer, lenp, ppos);
	if (write)
		up_write(&uts_sem);
	else
		up_read(&uts_sem);
	if (write)
		proc_sys_poll_notify(table->poll);
	return r;
}

static DEFINE_CTL_TABLE_POLL(hostname_poll);
static DEFINE_CTL_TABLE_POLL(domainname_poll);

#define UTS_ROW(NAME, FIELD, MODE, POLL)                                                \
	{ NAME, init_uts_ns.name.FIELD, sizeof(init_uts_ns.name.FIELD), (umode_t)(MODE),   \
	  nullptr, proc_do_uts_string, POLL, nullptr, nullptr }

static struct ctl_table uts_kern_table[] = {
	UTS_ROW("ostype", sysname, 0444, nullptr),
	UTS_ROW("osrelease", release, 0444, nullptr),
	UTS_ROW("version", version, 0444, nullptr),
	UTS_ROW("hostname", nodename, 0644, &hostname_poll),
	UTS_ROW("domainname", domainname, 0644, &domainname_poll),
	{},
};

void uts_proc_notify(enum uts_proc proc)
{
	proc_sys_poll_notify(uts_kern_table[proc].poll);
}

static int __init utsname_sysctl_init(void)
{
	register_sysctl("kernel", uts_kern_table);
	return 0;
}
device_initcall(utsname_sysctl_init);

KOVRA_END_DECLS
