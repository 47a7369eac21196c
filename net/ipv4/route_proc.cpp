/* Route state for user space: /proc/net/rt_cache (a header only, since
 * routes are cached on next hops rather than in one global cache),
 * /proc/net/stat/rt_cache (the per-CPU route counters), /proc/net/rt_acct
 * (the per-realm byte and packet counts) and the net/ipv4/route sysctls,
 * among them the write-only "flush". */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/percpu.h>
#include <kovra/percpu_counter.h>
#include <kovra/cpumask.h>
#include <kovra/bottom_half.h>
#include <kovra/jiffies.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/proc_fs.h>
#include <kovra/fs.h>
#include <kovra/sysctl.h>
#include <kovra/user_namespace.h>
#include <kovra/net_namespace.h>
#include <kovra/dst.h>
#include <kovra/route.h>

KOVRA_BEGIN_DECLS

/* Stored for the sysctl interface only: nothing collects IPv4 routes. */
static int ip_rt_gc_min_interval = HZ / 2;
static int ip_rt_gc_interval = 60 * HZ;
static int ip_rt_gc_elasticity = 8;

/* /proc/net/rt_cache */

static void *rt_cache_seq_start(struct seq_file *seq, loff_t *pos)
{
	if (*pos)
		return nullptr;
	return SEQ_START_TOKEN;
}

static void *rt_cache_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return nullptr;
}

static void rt_cache_seq_stop(struct seq_file *seq, void *v) {}

static int rt_cache_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN)
		seq_printf(seq, "%-127s\n",
			   "Iface\tDestination\tGateway \tFlags\t\tRefCnt\tUse\t"
			   "Metric\tSource\t\tMTU\tWindow\tIRTT\tTOS\tHHRef\t"
			   "HHUptod\tSpecDst");
	return 0;
}

static const struct seq_operations rt_cache_seq_ops = {
	.start = rt_cache_seq_start,
	.stop = rt_cache_seq_stop,
	.next = rt_cache_seq_next,
	.show = rt_cache_seq_show,
};

static int rt_cache_seq_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &rt_cache_seq_ops);
}

static const struct file_operations rt_cache_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rt_cache_seq_open,
	.release = seq_release,
};

/* /proc/net/stat/rt_cache: position 0 is the header, position n the
 * (n-1)-th possible CPU on. */

static void *rt_cpu_seq_at(loff_t *pos)
{
	int cpu;

	for (cpu = *pos - 1; cpu < nr_cpu_ids; ++cpu) {
		if (!cpu_possible(cpu))
			continue;
		*pos = cpu + 1;
		return &per_cpu(rt_cache_stat, cpu);
	}
	return nullptr;
}

static void *rt_cpu_seq_start(struct seq_file *seq, loff_t *pos)
{
	if (*pos == 0)
		return SEQ_START_TOKEN;
	return rt_cpu_seq_at(pos);
}

static void *rt_cpu_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return rt_cpu_seq_at(pos);
}

static void rt_cpu_seq_stop(struct seq_file *seq, void *v) {}

static int rt_cpu_seq_show(struct seq_file *seq, void *v)
{
	const struct rt_cache_stat *st = (const struct rt_cache_stat *)v;
	s64 entries;

	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "entries  in_hit in_slow_tot in_slow_mc in_no_route in_brd "
				"in_martian_dst in_martian_src  out_hit out_slow_tot "
				"out_slow_mc  gc_total gc_ignored gc_goal_miss gc_dst_overflow "
				"in_hlist_search out_hlist_search\n");
		return 0;
	}

	local_bh_disable();
	entries = percpu_counter_sum(&ipv4_dst_ops.pcpuc_entries);
	local_bh_enable();

	seq_printf(seq,
		   "%08x  %08x %08x %08x %08x %08x %08x %08x "
		   " %08x %08x %08x %08x %08x %08x %08x %08x %08x \n",
		   (unsigned int)entries, 0, st->in_slow_tot, st->in_slow_mc, st->in_no_route,
		   st->in_brd, st->in_martian_dst, st->in_martian_src, 0, st->out_slow_tot,
		   st->out_slow_mc, 0, 0, 0, 0, 0, 0);
	return 0;
}

static const struct seq_operations rt_cpu_seq_ops = {
	.start = rt_cpu_seq_start,
	.stop = rt_cpu_seq_stop,
	.next = rt_cpu_seq_next,
	.show = rt_cpu_seq_show,
};

static int rt_cpu_seq_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &rt_cpu_seq_ops);
}

static const struct file_operations rt_cpu_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rt_cpu_seq_open,
	.release = seq_release,
};

/* /proc/net/rt_acct: the 256 realm records summed over CPUs, in host
 * byte order. */
#define RT_ACCT_RECORDS 256

static int rt_acct_proc_show(struct seq_file *m, void *v)
{
	struct ip_rt_acct *dst;
	int i, cpu;

	dst = (struct ip_rt_acct *)kcalloc(RT_ACCT_RECORDS, sizeof(*dst), GFP_KERNEL);
	if (!dst)
		return -ENOMEM;

	for_each_possible_cpu(cpu) {
		const struct ip_rt_acct *src = per_cpu_ptr(ip_rt_acct, cpu);

		for (i = 0; i < RT_ACCT_RECORDS; i++) {
			dst[i].o_bytes += src[i].o_bytes;
			dst[i].o_packets += src[i].o_packets;
			dst[i].i_bytes += src[i].i_bytes;
			dst[i].i_packets += src[i].i_packets;
		}
	}
	seq_write(m, dst, RT_ACCT_RECORDS * sizeof(*dst));
	kfree(dst);
	return 0;
}
static_assert(RT_ACCT_RECORDS * sizeof(struct ip_rt_acct) == 4096);

static int rt_acct_proc_open(struct inode *inode, struct file *file)
{
	return single_open_size(file, rt_acct_proc_show, nullptr,
				RT_ACCT_RECORDS * sizeof(struct ip_rt_acct) + 1);
}

static const struct file_operations rt_acct_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rt_acct_proc_open,
	.release = single_release,
};

static int ip_rt_do_proc_init(struct net *net)
{
	if (!proc_create("rt_cache", 0444, net->proc_net, &rt_cache_seq_fops))
		goto err1;
	if (!proc_create("rt_cache", 0444, net->proc_net_stat, &rt_cpu_seq_fops))
		goto err2;
	if (!proc_create("rt_acct", 0444, net->proc_net, &rt_acct_proc_fops))
		goto err3;
	return 0;

err3:
	remove_proc_entry("rt_cache", net->proc_net_stat);
err2:
	remove_proc_entry("rt_cache", net->proc_net);
err1:
	return -ENOMEM;
}

static void ip_rt_do_proc_exit(struct net *net)
{
	remove_proc_entry("rt_cache", net->proc_net_stat);
	remove_proc_entry("rt_cache", net->proc_net);
	remove_proc_entry("rt_acct", net->proc_net);
}

static struct pernet_operations ip_rt_proc_ops = {
	.init = ip_rt_do_proc_init,
	.exit = ip_rt_do_proc_exit,
};

int ip_rt_proc_init(void)
{
	return register_pernet_subsys(&ip_rt_proc_ops);
}

/* Sysctls. */

static int ipv4_sysctl_rtcache_flush(struct ctl_table *ctl, int write, void __user *buffer,
				     size_t *lenp, loff_t *ppos)
{
	struct net *net = (struct net *)ctl->extra1;

	if (!write)
		return -EINVAL;
	rt_cache_flush(net);
	net->fnhe_genid.inc();
	return 0;
}

static struct ctl_table ipv4_route_table[] = {
	{
		.procname = "gc_thresh",
		.data = &ipv4_dst_ops.gc_thresh,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		.procname = "max_size",
		.data = &ip_rt_max_size,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		/* Seconds; the same variable as gc_min_interval_ms. */
		.procname = "gc_min_interval",
		.data = &ip_rt_gc_min_interval,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_jiffies,
	},
	{
		.procname = "gc_min_interval_ms",
		.data = &ip_rt_gc_min_interval,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_ms_jiffies,
	},
	{
		.procname = "gc_timeout",
		.data = &ip_rt_gc_timeout,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_jiffies,
	},
	{
		.procname = "gc_interval",
		.data = &ip_rt_gc_interval,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_jiffies,
	},
	{
		.procname = "redirect_load",
		.data = &ip_rt_redirect_load,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		.procname = "redirect_number",
		.data = &ip_rt_redirect_number,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		.procname = "redirect_silence",
		.data = &ip_rt_redirect_silence,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		.procname = "error_cost",
		.data = &ip_rt_error_cost,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		.procname = "error_burst",
		.data = &ip_rt_error_burst,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		.procname = "gc_elasticity",
		.data = &ip_rt_gc_elasticity,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		.procname = "mtu_expires",
		.data = &ip_rt_mtu_expires,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_jiffies,
	},
	{
		.procname = "min_pmtu",
		.data = &ip_rt_min_pmtu,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		.procname = "min_adv_mss",
		.data = &ip_rt_min_advmss,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{},
};

static struct ctl_table ipv4_route_flush_table[] = {
	{
		.procname = "flush",
		.maxlen = sizeof(int),
		.mode = 0200,
		.proc_handler = ipv4_sysctl_rtcache_flush,
	},
	{},
};

void ip_static_sysctl_init(void)
{
	register_net_sysctl(&init_net, "net/ipv4/route", ipv4_route_table);
}

static int sysctl_route_net_init(struct net *net)
{
	struct ctl_table *tbl = ipv4_route_flush_table;

	if (!net_eq(net, &init_net)) {
		tbl = (struct ctl_table *)kmemdup(tbl, sizeof(ipv4_route_flush_table), GFP_KERNEL);
		if (!tbl)
			goto err_dup;
		/* Nothing is exported to a namespace that an unprivileged
		 * user made. */
		if (net->user_ns != &init_user_ns)
			tbl[0].procname = nullptr;
	}
	tbl[0].extra1 = net;

	net->ipv4.route_hdr = register_net_sysctl(net, "net/ipv4/route", tbl);
	if (!net->ipv4.route_hdr)
		goto err_reg;
	return 0;

err_reg:
	if (tbl != ipv4_route_flush_table)
		kfree(tbl);
err_dup:
	return -ENOMEM;
}

static void sysctl_route_net_exit(struct net *net)
{
	struct ctl_table *tbl = net->ipv4.route_hdr->ctl_table_arg;

	unregister_net_sysctl_table(net->ipv4.route_hdr);
	if (tbl != ipv4_route_flush_table)
		kfree(tbl);
}

static struct pernet_operations sysctl_route_ops = {
	.init = sysctl_route_net_init,
	.exit = sysctl_route_net_exit,
};

int ip_rt_sysctl_init(void)
{
	return register_pernet_subsys(&sysctl_route_ops);
}

KOVRA_END_DECLS
