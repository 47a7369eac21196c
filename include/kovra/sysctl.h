/* Sysctl entries: one file under /proc/sys with its data, bounds and the
 * handler that reads and writes it. */
#ifndef KOVRA_SYSCTL_H
#define KOVRA_SYSCTL_H

#include <kovra/types.h>
#include <kovra/uaccess.h>

struct ctl_table;
typedef int proc_handler_t(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos);

struct ctl_table {
	const char *procname;
	void *data;
	int maxlen;
	umode_t mode;
	struct ctl_table *child;
	proc_handler_t *proc_handler;
	void *poll;
	void *extra1;	/* lower bound */
	void *extra2;	/* upper bound */
};

struct ctl_table_header;

KOVRA_BEGIN_DECLS
/* Registers a tree of entries under /proc/sys; null on failure. */
struct ctl_table_header *register_sysctl_table(struct ctl_table *table);
int proc_dostring(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos);
int proc_dointvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos);
int proc_dointvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos);
int proc_dointvec_jiffies(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			  loff_t *ppos);
int proc_doulongvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos);
KOVRA_END_DECLS

#endif
