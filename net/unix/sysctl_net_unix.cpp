/* The net.unix table of each network namespace: the receive-queue limit
 * that new local sockets start with. */
#include <kovra/kernel.h>
#include <kovra/af_unix.h>
#include <kovra/sysctl.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/net_namespace.h>
#include <kovra/user_namespace.h>

KOVRA_BEGIN_DECLS

static const struct ctl_table unix_table[] = {
	{ .procname = "max_dgram_qlen", .data = nullptr, .maxlen = sizeof(int), .mode = 0644,
	  .child = nullptr, .proc_handler = proc_dointvec, .poll = nullptr,
	  .extra1 = nullptr, .extra2 = nullptr },
	{},
};

int unix_sysctl_register(struct net *net)
{
	struct ctl_table *table;

	table = (struct ctl_table *)kmemdup(unix_table, sizeof(unix_table), GFP_KERNEL);
	if (table == nullptr)
		goto err_alloc;

	/* Nothing is shown in a namespace that an unprivileged user made. */
	if (net->user_ns != &init_user_ns)
		table[0].procname = nullptr;

	table[0].data = &net->unx.sysctl_max_dgram_qlen;
	net->unx.ctl = register_net_sysctl(net, "net/unix", table);
	if (net->unx.ctl == nullptr)
		goto err_reg;

	return 0;

err_reg:
	kfree(table);
err_alloc:
	return -ENOMEM;
}

void unix_sysctl_unregister(struct net *net)
{
	struct ctl_table *table;

	table = net->unx.ctl->ctl_table_arg;
	unregister_net_sysctl_table(net->unx.ctl);
	kfree(table);
}

KOVRA_END_DECLS
