/* The System V IPC limits under /proc/sys/kernel.  The rows point at the
 * first namespace's fields; every access is redirected to the same field
 * of the caller's own namespace. */
#include "util.h"
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/nsproxy.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/sysctl.h>

KOVRA_BEGIN_DECLS

static void *get_ipc(struct ctl_table *table)
{
	char *which = (char *)table->data;
	struct ipc_namespace *ipc_ns = current->nsproxy->ipc_ns;

	return (which - (char *)&init_ipc_ns) + (char *)ipc_ns;
}

static int proc_ipc_dointvec(struct ctl_table *table, int write, void __user *buffer,
			     size_t *lenp, loff_t *ppos)
{
	struct ctl_table ipc_table = *table;

	ipc_table.data = get_ipc(table);
	return proc_dointvec(&ipc_table, write, buffer, lenp, ppos);
}

static int proc_ipc_dointvec_minmax(struct ctl_table *table, int write, void __user *buffer,
				    size_t *lenp, loff_t *ppos)
{
	struct ctl_table ipc_table = *table;

	ipc_table.data = get_ipc(table);
	return proc_dointvec_minmax(&ipc_table, write, buffer, lenp, ppos);
}

static int proc_ipc_doulongvec_minmax(struct ctl_table *table, int write, void __user *buffer,
				      size_t *lenp, loff_t *ppos)
{
	struct ctl_table ipc_table = *table;

	ipc_table.data = get_ipc(table);
	return proc_doulongvec_minmax(&ipc_table, write, buffer, lenp, ppos);
}

static int proc_ipc_dointvec_minmax_orphans(struct ctl_table *table, int write,
					    void __user *buffer, size_t *lenp, loff_t *ppos)
{
	struct ipc_namespace *ns = current->nsproxy->ipc_ns;
	int err = proc_ipc_dointvec_minmax(table, write, buffer, lenp, ppos);

	if (err < 0)
		return err;
	if (ns->shm_rmid_forced)
		shm_destroy_orphaned(ns);
	return err;
}

static int proc_ipc_auto_msgmni(struct ctl_table *table, int write, void __user *buffer,
				size_t *lenp, loff_t *ppos)
{
	struct ctl_table ipc_table = *table;
	int dummy = 0;

	ipc_table.data = &dummy;
	if (write)
		printk_once(KERN_INFO "writing to auto_msgmni has no effect");
	return proc_dointvec_minmax(&ipc_table, write, buffer, lenp, ppos);
}

static int zero = 0;
static int one = 1;
static int int_max = 2147483647;

#define IPC_ROW(NAME, FIELD, SIZE, HANDLER, MIN, MAX) \
	{ NAME, &init_ipc_ns.FIELD, SIZE, 0644, nullptr, HANDLER, nullptr, MIN, MAX }

static struct ctl_table ipc_kern_table[] = {
	IPC_ROW("shmmax", shm_ctlmax, sizeof(init_ipc_ns.shm_ctlmax), proc_ipc_doulongvec_minmax,
		nullptr, nullptr),
	IPC_ROW("shmall", shm_ctlall, sizeof(init_ipc_ns.shm_ctlall), proc_ipc_doulongvec_minmax,
		nullptr, nullptr),
	IPC_ROW("shmmni", shm_ctlmni, sizeof(int), proc_ipc_dointvec, nullptr, nullptr),
	IPC_ROW("shm_rmid_forced", shm_rmid_forced, sizeof(int), proc_ipc_dointvec_minmax_orphans,
		&zero, &one),
	IPC_ROW("msgmax", msg_ctlmax, sizeof(int), proc_ipc_dointvec_minmax, &zero, &int_max),
	IPC_ROW("msgmni", msg_ctlmni, sizeof(int), proc_ipc_dointvec_minmax, &zero, &int_max),
	{ "auto_msgmni", nullptr, sizeof(int), 0644, nullptr, proc_ipc_auto_msgmni, nullptr, &zero,
	  &one },
	IPC_ROW("msgmnb", msg_ctlmnb, sizeof(int), proc_ipc_dointvec_minmax, &zero, &int_max),
	IPC_ROW("sem", sem_ctls, 4 * sizeof(int), proc_ipc_dointvec, nullptr, nullptr),
	IPC_ROW("sem_next_id", ids[IPC_SEM_IDS].next_id, sizeof(int), proc_ipc_dointvec_minmax,
		&zero, &int_max),
	IPC_ROW("msg_next_id", ids[IPC_MSG_IDS].next_id, sizeof(int), proc_ipc_dointvec_minmax,
		&zero, &int_max),
	IPC_ROW("shm_next_id", ids[IPC_SHM_IDS].next_id, sizeof(int), proc_ipc_dointvec_minmax,
		&zero, &int_max),
	{},
};

static int __init ipc_sysctl_init(void)
{
	register_sysctl("kernel", ipc_kern_table);
	return 0;
}
device_initcall(ipc_sysctl_init);

KOVRA_END_DECLS
