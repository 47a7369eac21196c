/* Host stand-ins for IPv4 reassembly: the initial namespace with its
 * counters, timers that are only armed and disarmed (tests expire queues
 * through the namespace teardown), a worker that is never run, exact
 * per-CPU counters, one inet peer for every host, and the route, ICMP and
 * sysctl services answered as "none". */
#include <kovra/ip.h>
#include <kovra/inet_frag.h>
#include <kovra/inetpeer.h>
#include <kovra/icmp.h>
#include <kovra/route.h>
#include <kovra/l3mdev.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/snmp.h>
#include <kovra/sysctl.h>
#include <kovra/timer.h>
#include <kovra/workqueue.h>
#include <kovra/percpu_counter.h>
#include <kovra/bottom_half.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/bug.h>
#include <ip_frag_env.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {

static struct ipstats_mib host_ipstats;
struct net init_net;
volatile unsigned long jiffies;
int percpu_counter_batch = 32;
struct workqueue_struct *system_wq;
static struct hlist_node *host_timer_armed;
static struct inet_peer host_peer;
struct pernet_operations *ip_frag_host_ops;

void ip_frag_host_setup()
{
	init_net.mib.ip_statistics = &host_ipstats;
	host_peer.rid.set(0);
}

u64 ip_frag_host_stat(int field)
{
	return host_ipstats.mibs[field];
}

void init_timer_key(struct timer_list *timer, unsigned int flags, const char *name, void *key)
{
	timer->entry.pprev = nullptr;
	timer->flags = flags;
}

int mod_timer(struct timer_list *timer, unsigned long expires)
{
	int was = timer_pending(timer);

	timer->expires = expires;
	timer->entry.pprev = &host_timer_armed;
	return was;
}

int del_timer(struct timer_list *timer)
{
	int was = timer_pending(timer);

	timer->entry.pprev = nullptr;
	return was;
}

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	return true;
}

bool cancel_work_sync(struct work_struct *work)
{
	return false;
}

int __percpu_counter_init(struct percpu_counter *fbc, s64 amount, gfp_t gfp, void *key)
{
	fbc->count = amount;
	return 0;
}

void percpu_counter_destroy(struct percpu_counter *fbc) {}

void __percpu_counter_add(struct percpu_counter *fbc, s64 amount, s32 batch)
{
	fbc->count += amount;
}

s64 __percpu_counter_sum(struct percpu_counter *fbc)
{
	return fbc->count;
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt) {}

int _cond_resched(void)
{
	return 0;
}

struct inet_peer *inet_getpeer(struct inet_peer_base *base, const struct inetpeer_addr *daddr,
			       int create)
{
	return &host_peer;
}

void inet_putpeer(struct inet_peer *p) {}

void icmp_send(struct sk_buff *skb_in, int type, int code, __be32 info) {}

int ip_route_input_noref(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos,
			 struct net_device *dev)
{
	return -EINVAL;
}

struct net_device *dev_get_by_index_rcu(struct net *net, int ifindex)
{
	return nullptr;
}

int l3mdev_master_ifindex_rcu(const struct net_device *dev)
{
	return 0;
}

void ip_send_check(struct iphdr *iph)
{
	iph->check = 0;
	iph->check = ip_compute_csum(iph, iph->ihl * 4);
}

static struct ctl_table_header host_sysctl_hdr;

struct ctl_table_header *register_net_sysctl(struct net *net, const char *path,
					     struct ctl_table *table)
{
	host_sysctl_hdr.ctl_table_arg = table;
	return &host_sysctl_hdr;
}

void unregister_net_sysctl_table(struct ctl_table_header *header) {}

int register_pernet_subsys(struct pernet_operations *ops)
{
	ip_frag_host_ops = ops;
	return ops->init(&init_net);
}

int proc_dointvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos)
{
	return 0;
}

int proc_dointvec_jiffies(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			  loff_t *ppos)
{
	return 0;
}

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = kmalloc(len, gfp);

	if (p)
		memcpy(p, src, len);
	return p;
}

/* The one cache lives as long as the program. */
void kmem_cache_destroy(struct kmem_cache *s) {}

} // namespace kovra
