/* The packet-filter state of one network namespace, kept light so that
 * the namespace record can embed it. */
#ifndef KOVRA_NETFILTER_DEFS_H
#define KOVRA_NETFILTER_DEFS_H

#include <kovra/types.h>
#include <uapi/kovra/netfilter.h>

/* Hook numbers a family may use. */
#define NF_MAX_HOOKS	8

struct proc_dir_entry;
struct ctl_table_header;
struct nf_hook_entry;
struct nf_queue_handler;
struct nf_logger;

struct netns_nf {
	struct proc_dir_entry *proc_netfilter;	/* /proc/net/netfilter */
	const struct nf_queue_handler __rcu *queue_handler;
	/* The logger used when a caller names none, per family. */
	const struct nf_logger __rcu *nf_loggers[NFPROTO_NUMPROTO];
	struct ctl_table_header *nf_log_dir_header;
	/* First entry of each family's hook lists, ordered by priority. */
	struct nf_hook_entry __rcu *hooks[NFPROTO_NUMPROTO][NF_MAX_HOOKS];
};

#endif
