/* /proc/sys/net: one table set per network namespace.  The sysctl tree
 * finds the calling task's set through the net root, shows no other
 * namespace's entries, and gives the namespace's administrators the
 * owner's rights on every entry. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/errno.h>
#include <kovra/sysctl.h>
#include <kovra/net_namespace.h>
#include <kovra/nsproxy.h>
#include <kovra/sched.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>

KOVRA_BEGIN_DECLS

static struct ctl_table_set *net_ctl_header_lookup(struct ctl_table_root *root)
{
	return &current->nsproxy->net_ns->sysctls;
}

static int is_seen(struct ctl_table_set *set)
{
	return &current->nsproxy->net_ns->sysctls == set;
}

static int net_ctl_permissions(struct ctl_table_header *head, struct ctl_table *table)
{
	struct net *net = container_of(head->set, struct net, sysctls);

	/* The namespace's administrators get the owner's rights for all. */
	if (ns_capable_noaudit(net->user_ns, CAP_NET_ADMIN)) {
		int mode = (table->mode >> 6) & 7;

		return (mode << 6) | (mode << 3) | mode;
	}
	return table->mode;
}

static void net_ctl_set_ownership(struct ctl_table_header *head, struct ctl_table *table,
				  kuid_t *uid, kgid_t *gid)
{
	struct net *net = container_of(head->set, struct net, sysctls);
	kuid_t ns_root_uid = make_kuid(net->user_ns, 0);
	kgid_t ns_root_gid = make_kgid(net->user_ns, 0);

	if (uid_valid(ns_root_uid))
		*uid = ns_root_uid;
	if (gid_valid(ns_root_gid))
		*gid = ns_root_gid;
}

static struct ctl_table_root net_sysctl_root = {
	.default_set = {},
	.lookup = net_ctl_header_lookup,
	.set_ownership = net_ctl_set_ownership,
	.permissions = net_ctl_permissions,
};

static int sysctl_net_init(struct net *net)
{
	setup_sysctl_set(&net->sysctls, &net_sysctl_root, is_seen);
	return 0;
}

static void sysctl_net_exit(struct net *net)
{
	retire_sysctl_set(&net->sysctls);
}

static struct pernet_operations sysctl_pernet_ops = {
	.init = sysctl_net_init,
	.exit = sysctl_net_exit,
};

static struct ctl_table_header *net_header;
static struct ctl_table empty[1];

int __init net_sysctl_init(void)
{
	int ret = -ENOMEM;

	/* /proc/sys/net exists before any namespace registers a table. */
	net_header = register_sysctl("net", empty);
	if (!net_header)
		goto out;
	ret = register_pernet_subsys(&sysctl_pernet_ops);
	if (ret)
		goto out1;
	register_sysctl_root(&net_sysctl_root);
out:
	return ret;
out1:
	unregister_sysctl_table(net_header);
	net_header = nullptr;
	goto out;
}

struct ctl_table_header *register_net_sysctl(struct net *net, const char *path,
					     struct ctl_table *table)
{
	return __register_sysctl_table(&net->sysctls, path, table);
}

void unregister_net_sysctl_table(struct ctl_table_header *header)
{
	unregister_sysctl_table(header);
}

KOVRA_END_DECLS
