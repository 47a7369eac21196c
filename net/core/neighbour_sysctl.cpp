/* The sysctl directories of neighbour parameter sets: net/ipv4/neigh/<dev>
 * and net/ipv6/neigh/<dev>, and "default" with the table's collection
 * settings.  A value written by hand is marked in the set's data_state, so
 * that later writes of the default reach only the devices whose value was
 * never set by hand. */
#include <kovra/neighbour.h>
#include <kovra/neighbour_sysctl.h>
#include <kovra/kernel.h>
#include <kovra/sysctl.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/user_namespace.h>
#include <kovra/netevent.h>
#include <kovra/socket.h>
#include <kovra/in.h>

KOVRA_BEGIN_DECLS

static int neigh_zero;
static int neigh_int_max = 2147483647;
static int neigh_unres_qlen_max = 2147483647 / SKB_TRUESIZE_ETH_FRAME;

/* The default's value reaches each device's set of the same table in
 * that namespace unless the device's value was set by hand. */
static void neigh_copy_dflt_parms(struct net *net, struct neigh_parms *p, int index)
{
	struct neigh_table *tbl = p->tbl;
	struct neigh_parms *q;

	read_lock_bh(&tbl->lock);
	list_for_each_entry(q, &tbl->parms_list, list) {
		if (q->dev && net_eq(dev_net(q->dev), net) && !(q->data_state[0] & (1UL << index)))
			WRITE_ONCE(q->data[index], READ_ONCE(p->data[index]));
	}
	read_unlock_bh(&tbl->lock);
}

static void neigh_proc_update(struct ctl_table *ctl, int write)
{
	struct net_device *dev = (struct net_device *)ctl->extra1;
	struct neigh_parms *p = (struct neigh_parms *)ctl->extra2;
	int index = (int *)ctl->data - p->data;

	if (!write)
		return;
	p->data_state[0] |= 1UL << index;
	if (index == NEIGH_VAR_DELAY_PROBE_TIME)
		call_netevent_notifiers(NETEVENT_DELAY_PROBE_TIME_UPDATE, p);
	if (!dev)
		neigh_copy_dflt_parms(p->net, p, index);
}

int neigh_proc_dointvec(struct ctl_table *ctl, int write, void __user *buffer, size_t *lenp,
			loff_t *ppos)
{
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);

	neigh_proc_update(ctl, write);
	return ret;
}
EXPORT_SYMBOL(neigh_proc_dointvec);

int neigh_proc_dointvec_jiffies(struct ctl_table *ctl, int write, void __user *buffer,
				size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_jiffies(ctl, write, buffer, lenp, ppos);

	neigh_proc_update(ctl, write);
	return ret;
}
EXPORT_SYMBOL(neigh_proc_dointvec_jiffies);

int neigh_proc_dointvec_ms_jiffies(struct ctl_table *ctl, int write, void __user *buffer,
				   size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_ms_jiffies(ctl, write, buffer, lenp, ppos);

	neigh_proc_update(ctl, write);
	return ret;
}
EXPORT_SYMBOL(neigh_proc_dointvec_ms_jiffies);

int neigh_proc_dointvec_userhz_jiffies(struct ctl_table *ctl, int write, void __user *buffer,
				       size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_userhz_jiffies(ctl, write, buffer, lenp, ppos);

	neigh_proc_update(ctl, write);
	return ret;
}
EXPORT_SYMBOL(neigh_proc_dointvec_userhz_jiffies);

int neigh_proc_dointvec_zero_intmax(struct ctl_table *ctl, int write, void __user *buffer,
				    size_t *lenp, loff_t *ppos)
{
	struct ctl_table tmp = *ctl;
	int ret;

	tmp.extra1 = &neigh_zero;
	tmp.extra2 = &neigh_int_max;
	ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	neigh_proc_update(ctl, write);
	return ret;
}
EXPORT_SYMBOL(neigh_proc_dointvec_zero_intmax);

/* The byte limit seen in full Ethernet frames. */
int neigh_proc_dointvec_unres_qlen(struct ctl_table *ctl, int write, void __user *buffer,
				   size_t *lenp, loff_t *ppos)
{
	struct ctl_table tmp = *ctl;
	int size = *(int *)ctl->data / SKB_TRUESIZE_ETH_FRAME;
	int ret;

	tmp.extra1 = &neigh_zero;
	tmp.extra2 = &neigh_unres_qlen_max;
	tmp.data = &size;
	ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	if (write && !ret)
		WRITE_ONCE(*(int *)ctl->data, size * SKB_TRUESIZE_ETH_FRAME);
	neigh_proc_update(ctl, write);
	return ret;
}
EXPORT_SYMBOL(neigh_proc_dointvec_unres_qlen);

int neigh_proc_base_reachable_time(struct ctl_table *ctl, int write, void __user *buffer,
				   size_t *lenp, loff_t *ppos)
{
	struct neigh_parms *p = (struct neigh_parms *)ctl->extra2;
	int ret;

	if (!strcmp(ctl->procname, "base_reachable_time"))
		ret = neigh_proc_dointvec_jiffies(ctl, write, buffer, lenp, ppos);
	else if (!strcmp(ctl->procname, "base_reachable_time_ms"))
		ret = neigh_proc_dointvec_ms_jiffies(ctl, write, buffer, lenp, ppos);
	else
		ret = -1;
	/* The randomised time follows a new base at once. */
	if (write && !ret)
		p->reachable_time = neigh_rand_reach_time(NEIGH_VAR(p, BASE_REACHABLE_TIME));
	return ret;
}
EXPORT_SYMBOL(neigh_proc_base_reachable_time);

/* The entries in order: name, handler, and for 0 to 15 the value in the
 * set's data they show. */
static const struct {
	const char *name;
	proc_handler_t *handler;
	int index;
} neigh_sysctl_template[NEIGH_VAR_MAX] = {
	{ "mcast_solicit", neigh_proc_dointvec_zero_intmax, NEIGH_VAR_MCAST_PROBES },
	{ "ucast_solicit", neigh_proc_dointvec_zero_intmax, NEIGH_VAR_UCAST_PROBES },
	{ "app_solicit", neigh_proc_dointvec_zero_intmax, NEIGH_VAR_APP_PROBES },
	{ "mcast_resolicit", neigh_proc_dointvec_zero_intmax, NEIGH_VAR_MCAST_REPROBES },
	{ "retrans_time", neigh_proc_dointvec_userhz_jiffies, NEIGH_VAR_RETRANS_TIME },
	{ "base_reachable_time", neigh_proc_dointvec_jiffies, NEIGH_VAR_BASE_REACHABLE_TIME },
	{ "delay_first_probe_time", neigh_proc_dointvec_jiffies, NEIGH_VAR_DELAY_PROBE_TIME },
	{ "gc_stale_time", neigh_proc_dointvec_jiffies, NEIGH_VAR_GC_STALETIME },
	{ "unres_qlen_bytes", neigh_proc_dointvec_zero_intmax, NEIGH_VAR_QUEUE_LEN_BYTES },
	{ "proxy_qlen", neigh_proc_dointvec_zero_intmax, NEIGH_VAR_PROXY_QLEN },
	{ "anycast_delay", neigh_proc_dointvec_userhz_jiffies, NEIGH_VAR_ANYCAST_DELAY },
	{ "proxy_delay", neigh_proc_dointvec_userhz_jiffies, NEIGH_VAR_PROXY_DELAY },
	{ "locktime", neigh_proc_dointvec_userhz_jiffies, NEIGH_VAR_LOCKTIME },
	{ "unres_qlen", neigh_proc_dointvec_unres_qlen, NEIGH_VAR_QUEUE_LEN_BYTES },
	{ "retrans_time_ms", neigh_proc_dointvec_ms_jiffies, NEIGH_VAR_RETRANS_TIME },
	{ "base_reachable_time_ms", neigh_proc_dointvec_ms_jiffies,
	  NEIGH_VAR_BASE_REACHABLE_TIME },
	{ "gc_interval", proc_dointvec_jiffies, -1 },
	{ "gc_thresh1", proc_dointvec_minmax, -1 },
	{ "gc_thresh2", proc_dointvec_minmax, -1 },
	{ "gc_thresh3", proc_dointvec_minmax, -1 },
};

int neigh_sysctl_register(struct net_device *dev, struct neigh_parms *p,
			  int (*handler)(struct ctl_table *, int, void __user *, size_t *, loff_t *))
{
	struct neigh_sysctl_table *t;
	const char *dev_name_source;
	const char *p_name;
	char neigh_path[44];

	switch (p->tbl->family) {
	case AF_INET:
		p_name = "ipv4";
		break;
	case AF_INET6:
		p_name = "ipv6";
		break;
	default:
		return -ENOBUFS;
	}

	t = (struct neigh_sysctl_table *)kzalloc(sizeof(*t), GFP_KERNEL);
	if (!t)
		return -ENOBUFS;

	for (int i = 0; i < NEIGH_VAR_MAX; i++) {
		struct ctl_table *e = &t->neigh_vars[i];

		e->procname = neigh_sysctl_template[i].name;
		e->maxlen = sizeof(int);
		e->mode = 0644;
		e->proc_handler = neigh_sysctl_template[i].handler;
		if (i < NEIGH_VAR_GC_INTERVAL) {
			e->data = &p->data[neigh_sysctl_template[i].index];
			e->extra1 = dev;
			e->extra2 = p;
		}
	}

	if (dev) {
		dev_name_source = dev->name;
		/* Collection settings belong to the table, not to a device. */
		memset(&t->neigh_vars[NEIGH_VAR_GC_INTERVAL], 0,
		       sizeof(t->neigh_vars[NEIGH_VAR_GC_INTERVAL]));
	} else {
		struct neigh_table *tbl = p->tbl;

		dev_name_source = "default";
		t->neigh_vars[NEIGH_VAR_GC_INTERVAL].data = &tbl->gc_interval;
		t->neigh_vars[NEIGH_VAR_GC_THRESH1].data = &tbl->gc_thresh1;
		t->neigh_vars[NEIGH_VAR_GC_THRESH2].data = &tbl->gc_thresh2;
		t->neigh_vars[NEIGH_VAR_GC_THRESH3].data = &tbl->gc_thresh3;
		for (int i = NEIGH_VAR_GC_THRESH1; i <= NEIGH_VAR_GC_THRESH3; i++) {
			t->neigh_vars[i].extra1 = &neigh_zero;
			t->neigh_vars[i].extra2 = &neigh_int_max;
		}
	}

	if (handler) {
		t->neigh_vars[NEIGH_VAR_RETRANS_TIME].proc_handler = handler;
		t->neigh_vars[NEIGH_VAR_BASE_REACHABLE_TIME].proc_handler = handler;
		t->neigh_vars[NEIGH_VAR_RETRANS_TIME_MS].proc_handler = handler;
		t->neigh_vars[NEIGH_VAR_BASE_REACHABLE_TIME_MS].proc_handler = handler;
	} else {
		t->neigh_vars[NEIGH_VAR_BASE_REACHABLE_TIME].proc_handler =
			neigh_proc_base_reachable_time;
		t->neigh_vars[NEIGH_VAR_BASE_REACHABLE_TIME_MS].proc_handler =
			neigh_proc_base_reachable_time;
	}

	/* Namespaces of other users get an empty directory. */
	if (p->net->user_ns != &init_user_ns)
		t->neigh_vars[0].procname = nullptr;

	snprintf(neigh_path, sizeof(neigh_path), "net/%s/neigh/%s", p_name, dev_name_source);
	t->sysctl_header = register_net_sysctl(p->net, neigh_path, t->neigh_vars);
	if (!t->sysctl_header) {
		kfree(t);
		return -ENOBUFS;
	}
	p->sysctl_table = t;
	return 0;
}
EXPORT_SYMBOL(neigh_sysctl_register);

void neigh_sysctl_unregister(struct neigh_parms *p)
{
	struct neigh_sysctl_table *t = p->sysctl_table;

	if (t) {
		p->sysctl_table = nullptr;
		unregister_net_sysctl_table(t->sysctl_header);
		kfree(t);
	}
}
EXPORT_SYMBOL(neigh_sysctl_unregister);

KOVRA_END_DECLS
