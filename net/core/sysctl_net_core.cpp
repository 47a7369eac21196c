/* /proc/sys/net/core: the tunables of the network core.  One table is
 * global and shown in the initial namespace; somaxconn exists once per
 * namespace.  The handlers here do more than read or write an integer:
 * the socket flow table of receive flow steering, the flow-limit table
 * length, the hash key and the default queueing discipline. */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/mutex.h>
#include <kovra/vmalloc.h>
#include <kovra/cpumask.h>
#include <kovra/mmzone.h>
#include <kovra/percpu.h>
#include <kovra/ratelimit.h>
#include <kovra/sysctl.h>
#include <kovra/net_namespace.h>
#include <kovra/user_namespace.h>
#include <kovra/netdevice.h>
#include <kovra/sock.h>
#include <kovra/busy_poll.h>
#include <kovra/bpf.h>
#include <kovra/net_utils.h>

KOVRA_BEGIN_DECLS

static int zero = 0;
static int one = 1;
static int max_skb_frags = 17;
static int min_sndbuf = SOCK_MIN_SNDBUF;
static int min_rcvbuf = SOCK_MIN_RCVBUF;

/* Stored only: nothing reads it. */
static int net_msg_warn;

static unsigned int round_up_pow2(unsigned int n)
{
	return n <= 1 ? 1 : 1U << (32 - __builtin_clz(n - 1));
}

static bool is_pow2(unsigned int n)
{
	return n && !(n & (n - 1));
}

static DEFINE_MUTEX(sock_flow_mutex);
/* The flow-limit tables and their length. */
static DEFINE_MUTEX(flow_limit_update_mutex);

static int rps_sock_flow_sysctl(struct ctl_table *table, int write, void __user *buffer,
				size_t *lenp, loff_t *ppos)
{
	unsigned int orig_size, size;
	int ret;
	struct ctl_table tmp = {
		.procname = nullptr,
		.data = &size,
		.maxlen = sizeof(size),
		.mode = table->mode,
		.child = nullptr,
		.proc_handler = nullptr,
		.poll = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	};
	struct rps_sock_flow_table *orig_sock_table, *sock_table;

	mutex_lock(&sock_flow_mutex);

	orig_sock_table = rcu_dereference_protected(rps_sock_flow_table, true);
	size = orig_size = orig_sock_table ? orig_sock_table->mask + 1 : 0;

	ret = proc_dointvec(&tmp, write, buffer, lenp, ppos);

	if (write) {
		if (size) {
			if (size > 1U << 29) {
				/* Enforce limit to prevent overflow. */
				mutex_unlock(&sock_flow_mutex);
				return -EINVAL;
			}
			size = round_up_pow2(size);
			if (size != orig_size) {
				sock_table = (struct rps_sock_flow_table *)vmalloc(
					RPS_SOCK_FLOW_TABLE_SIZE(size));
				if (!sock_table) {
					mutex_unlock(&sock_flow_mutex);
					return -ENOMEM;
				}
				rps_cpu_mask = round_up_pow2((unsigned int)nr_cpu_ids) - 1;
				sock_table->mask = size - 1;
			} else {
				sock_table = orig_sock_table;
			}
			for (unsigned int i = 0; i < size; i++)
				sock_table->ents[i] = RPS_NO_CPU;
		} else {
			sock_table = nullptr;
		}

		if (sock_table != orig_sock_table) {
			rcu_assign_pointer(rps_sock_flow_table, sock_table);
			if (sock_table)
				static_key_slow_inc(&rps_needed);
			if (orig_sock_table) {
				static_key_slow_dec(&rps_needed);
				synchronize_rcu();
				vfree(orig_sock_table);
			}
		}
	}

	mutex_unlock(&sock_flow_mutex);
	return ret;
}

static int flow_limit_table_len_sysctl(struct ctl_table *table, int write, void __user *buffer,
				       size_t *lenp, loff_t *ppos)
{
	unsigned int old, *ptr;
	int ret;

	mutex_lock(&flow_limit_update_mutex);

	ptr = (unsigned int *)table->data;
	old = *ptr;
	ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (!ret && write && !is_pow2(*ptr)) {
		*ptr = old;
		ret = -EINVAL;
	}

	mutex_unlock(&flow_limit_update_mutex);
	return ret;
}

static int flow_limit_cpu_sysctl(struct ctl_table *table, int write, void __user *buffer,
				 size_t *lenp, loff_t *ppos)
{
	struct sd_flow_limit *cur;
	struct softnet_data *sd;
	struct cpumask mask;
	int i, len, ret = 0;

	if (write) {
		ret = cpumask_parse_user((const char __user *)buffer, (int)*lenp, &mask);
		if (ret)
			return ret;

		mutex_lock(&flow_limit_update_mutex);
		len = (int)sizeof(*cur) + netdev_flow_limit_table_len;
		for_each_possible_cpu(i) {
			sd = &per_cpu(softnet_data, i);
			cur = rcu_dereference_protected(sd->flow_limit, true);
			if (cur && !cpumask_test_cpu(i, &mask)) {
				RCU_INIT_POINTER(sd->flow_limit, nullptr);
				synchronize_rcu();
				kfree(cur);
			} else if (!cur && cpumask_test_cpu(i, &mask)) {
				cur = (struct sd_flow_limit *)kzalloc_node(len, GFP_KERNEL,
									    cpu_to_node(i));
				if (!cur) {
					/* The changes made so far stay. */
					ret = -ENOMEM;
					goto write_unlock;
				}
				cur->num_buckets = netdev_flow_limit_table_len;
				rcu_assign_pointer(sd->flow_limit, cur);
			}
		}
write_unlock:
		mutex_unlock(&flow_limit_update_mutex);
	} else {
		char kbuf[128];

		if (*ppos || !*lenp) {
			*lenp = 0;
			goto done;
		}

		cpumask_clear(&mask);
		rcu_read_lock();
		for_each_possible_cpu(i) {
			sd = &per_cpu(softnet_data, i);
			if (rcu_dereference(sd->flow_limit))
				cpumask_set_cpu(i, &mask);
		}
		rcu_read_unlock();

		len = (int)min(sizeof(kbuf) - 1, *lenp);
		len = scnprintf(kbuf, len, "%*pb", nr_cpu_ids, cpumask_bits(&mask));
		if (!len) {
			*lenp = 0;
			goto done;
		}
		if ((size_t)len < *lenp)
			kbuf[len++] = '\n';
		if (copy_to_user(buffer, kbuf, len)) {
			ret = -EFAULT;
			goto done;
		}
		*lenp = len;
		*ppos += len;
	}

done:
	return ret;
}

static int proc_do_rss_key(struct ctl_table *table, int write, void __user *buffer,
			   size_t *lenp, loff_t *ppos)
{
	struct ctl_table fake_table;
	char buf[NETDEV_RSS_KEY_LEN * 3];

	/* "xx" then 51 ":xx": 155 characters. */
	snprintf(buf, 3, "%02x", netdev_rss_key[0]);
	for (int i = 1, o = 2; i < NETDEV_RSS_KEY_LEN; i++, o += 3)
		snprintf(buf + o, 4, ":%02x", netdev_rss_key[i]);
	memset(&fake_table, 0, sizeof(fake_table));
	fake_table.data = buf;
	fake_table.maxlen = sizeof(buf);
	return proc_dostring(&fake_table, write, buffer, lenp, ppos);
}

static int set_default_qdisc(struct ctl_table *table, int write, void __user *buffer,
			     size_t *lenp, loff_t *ppos)
{
	char id[16];
	struct ctl_table tbl;
	int ret;

	memset(&tbl, 0, sizeof(tbl));
	tbl.data = id;
	tbl.maxlen = sizeof(id);

	qdisc_get_default(id, sizeof(id));
	ret = proc_dostring(&tbl, write, buffer, lenp, ppos);
	if (write && ret == 0)
		ret = qdisc_set_default(id);
	return ret;
}

#define INT_ENTRY(name, var, m, handler, lo, hi)                                        \
	{ .procname = (name), .data = (var), .maxlen = sizeof(int), .mode = (m),         \
	  .child = nullptr, .proc_handler = (handler), .poll = nullptr, .extra1 = (lo),  \
	  .extra2 = (hi) }
#define INT(name, var, m) INT_ENTRY(name, var, m, proc_dointvec, nullptr, nullptr)
#define MINMAX(name, var, lo, hi) INT_ENTRY(name, var, 0644, proc_dointvec_minmax, lo, hi)

static struct ctl_table net_core_table[] = {
	MINMAX("wmem_max", &sysctl_wmem_max, &min_sndbuf, nullptr),
	MINMAX("rmem_max", &sysctl_rmem_max, &min_rcvbuf, nullptr),
	MINMAX("wmem_default", &sysctl_wmem_default, &min_sndbuf, nullptr),
	MINMAX("rmem_default", &sysctl_rmem_default, &min_rcvbuf, nullptr),
	INT("dev_weight", &weight_p, 0644),
	INT("netdev_max_backlog", &netdev_max_backlog, 0644),
	INT_ENTRY("netdev_rss_key", &netdev_rss_key, 0444, proc_do_rss_key, nullptr, nullptr),
	INT("bpf_jit_enable", &bpf_jit_enable, 0644),
	INT("bpf_jit_harden", &bpf_jit_harden, 0600),
	INT("netdev_tstamp_prequeue", &netdev_tstamp_prequeue, 0644),
	INT_ENTRY("message_cost", &net_ratelimit_state.interval, 0644, proc_dointvec_jiffies,
		  nullptr, nullptr),
	INT("message_burst", &net_ratelimit_state.burst, 0644),
	INT("optmem_max", &sysctl_optmem_max, 0644),
	MINMAX("tstamp_allow_data", &sysctl_tstamp_allow_data, &zero, &one),
	INT_ENTRY("rps_sock_flow_entries", nullptr, 0644, rps_sock_flow_sysctl, nullptr, nullptr),
	INT_ENTRY("flow_limit_cpu_bitmap", nullptr, 0644, flow_limit_cpu_sysctl, nullptr, nullptr),
	INT_ENTRY("flow_limit_table_len", &netdev_flow_limit_table_len, 0644,
		  flow_limit_table_len_sysctl, nullptr, nullptr),
	INT("busy_poll", &sysctl_net_busy_poll, 0644),
	INT("busy_read", &sysctl_net_busy_read, 0644),
	{ .procname = "default_qdisc", .data = nullptr, .maxlen = 16, .mode = 0644,
	  .child = nullptr, .proc_handler = set_default_qdisc, .poll = nullptr,
	  .extra1 = nullptr, .extra2 = nullptr },
	INT("netdev_budget", &netdev_budget, 0644),
	INT("warnings", &net_msg_warn, 0644),
	MINMAX("max_skb_frags", &sysctl_max_skb_frags, &one, &max_skb_frags),
	{},
};

static struct ctl_table netns_core_table[] = {
	MINMAX("somaxconn", &init_net.core.sysctl_somaxconn, &zero, nullptr),
	{},
};

static int sysctl_core_net_init(struct net *net)
{
	struct ctl_table *tbl;

	net->core.sysctl_somaxconn = 128;

	tbl = netns_core_table;
	if (!net_eq(net, &init_net)) {
		tbl = (struct ctl_table *)kmemdup(tbl, sizeof(netns_core_table), GFP_KERNEL);
		if (!tbl)
			goto err_dup;

		tbl[0].data = &net->core.sysctl_somaxconn;

		/* Nothing is exported to a namespace that an unprivileged
		 * user made. */
		if (net->user_ns != &init_user_ns)
			tbl[0].procname = nullptr;
	}

	net->core.sysctl_hdr = register_net_sysctl(net, "net/core", tbl);
	if (!net->core.sysctl_hdr)
		goto err_reg;
	return 0;

err_reg:
	if (tbl != netns_core_table)
		kfree(tbl);
err_dup:
	return -ENOMEM;
}

static void sysctl_core_net_exit(struct net *net)
{
	struct ctl_table *tbl;

	tbl = net->core.sysctl_hdr->ctl_table_arg;
	unregister_net_sysctl_table(net->core.sysctl_hdr);
	BUG_ON(tbl == netns_core_table);
	kfree(tbl);
}

static struct pernet_operations sysctl_core_ops = {
	.init = sysctl_core_net_init,
	.exit = sysctl_core_net_exit,
};

static int __init sysctl_core_init(void)
{
	register_net_sysctl(&init_net, "net/core", net_core_table);
	return register_pernet_subsys(&sysctl_core_ops);
}
fs_initcall(sysctl_core_init);

KOVRA_END_DECLS
