/* /proc/net/dev, dev_mcast, softnet_stat and ptype.  The iterators walk
 * the device hash and the handler lists under RCU without RTNL, so a
 * reader never holds up configuration; a device may come or go between
 * two reads. */
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/fs.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/seq_file_net.h>
#include <kovra/wireless.h>
#include <kovra/cpumask.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/percpu.h>
#include <kovra/rcupdate.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS

/* A position is (bucket << 23) | 1-based index in that bucket. */
static constexpr int dev_bucket_space = 32 - NETDEV_HASHBITS - 1;

static inline unsigned int get_bucket(loff_t pos)
{
	return (unsigned int)(pos >> dev_bucket_space);
}

static inline unsigned int get_offset(loff_t pos)
{
	return (unsigned int)(pos & ((1 << dev_bucket_space) - 1));
}

static inline loff_t set_bucket_offset(unsigned int bucket, unsigned int offset)
{
	return (loff_t)bucket << dev_bucket_space | offset;
}

static inline struct net_device *dev_from_same_bucket(struct seq_file *seq, loff_t *pos)
{
	struct net *net = seq_file_net(seq);
	struct net_device *dev;
	struct hlist_head *h;
	unsigned int count = 0, offset = get_offset(*pos);

	h = &net->dev_name_head[get_bucket(*pos)];
	hlist_for_each_entry_rcu(dev, h, name_hlist) {
		if (++count == offset)
			return dev;
	}
	return nullptr;
}

static inline struct net_device *dev_from_bucket(struct seq_file *seq, loff_t *pos)
{
	struct net_device *dev;
	unsigned int bucket;

	do {
		dev = dev_from_same_bucket(seq, pos);
		if (dev)
			return dev;
		bucket = get_bucket(*pos) + 1;
		*pos = set_bucket_offset(bucket, 1);
	} while (bucket < NETDEV_HASHENTRIES);
	return nullptr;
}

static void *dev_seq_start(struct seq_file *seq, loff_t *pos) __acquires_rcu
{
	rcu_read_lock();
	if (!*pos)
		return SEQ_START_TOKEN;
	if (get_bucket(*pos) >= NETDEV_HASHENTRIES)
		return nullptr;
	return dev_from_bucket(seq, pos);
}

static void *dev_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return dev_from_bucket(seq, pos);
}

static void dev_seq_stop(struct seq_file *seq, void *v) __releases_rcu
{
	rcu_read_unlock();
}

static void dev_seq_printf_stats(struct seq_file *seq, struct net_device *dev)
{
	struct rtnl_link_stats64 temp;
	const struct rtnl_link_stats64 *stats = dev_get_stats(dev, &temp);

	typedef unsigned long long ull;

	seq_printf(seq,
		   "%6s: %7llu %7llu %4llu %4llu %4llu %5llu %10llu %9llu %8llu %7llu %4llu %4llu %4llu %5llu %7llu %10llu\n",
		   dev->name, (ull)stats->rx_bytes, (ull)stats->rx_packets, (ull)stats->rx_errors,
		   (ull)(stats->rx_dropped + stats->rx_missed_errors), (ull)stats->rx_fifo_errors,
		   (ull)(stats->rx_length_errors + stats->rx_over_errors + stats->rx_crc_errors +
			 stats->rx_frame_errors),
		   (ull)stats->rx_compressed, (ull)stats->multicast, (ull)stats->tx_bytes,
		   (ull)stats->tx_packets, (ull)stats->tx_errors, (ull)stats->tx_dropped,
		   (ull)stats->tx_fifo_errors, (ull)stats->collisions,
		   (ull)(stats->tx_carrier_errors + stats->tx_aborted_errors +
			 stats->tx_window_errors + stats->tx_heartbeat_errors),
		   (ull)stats->tx_compressed);
}

static int dev_seq_show(struct seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN)
		seq_puts(seq, "Inter-|   Receive                                                |  Transmit\n"
			      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n");
	else
		dev_seq_printf_stats(seq, (struct net_device *)v);
	return 0;
}

static const struct seq_operations dev_seq_ops = {
	.start = dev_seq_start,
	.stop = dev_seq_stop,
	.next = dev_seq_next,
	.show = dev_seq_show,
};

static int dev_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &dev_seq_ops, sizeof(struct seq_net_private));
}

static const struct file_operations dev_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = dev_seq_open,
	.release = seq_release_net,
};

/* ------------------------------------------------------------ softnet_stat */

static struct softnet_data *softnet_get_online(loff_t *pos)
{
	struct softnet_data *sd = nullptr;

	while (*pos < nr_cpu_ids) {
		if (cpu_online((unsigned int)*pos)) {
			sd = per_cpu_ptr(&softnet_data, (unsigned int)*pos);
			break;
		}
		++*pos;
	}
	return sd;
}

static void *softnet_seq_start(struct seq_file *seq, loff_t *pos)
{
	return softnet_get_online(pos);
}

static void *softnet_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return softnet_get_online(pos);
}

static void softnet_seq_stop(struct seq_file *seq, void *v)
{
}

static int softnet_seq_show(struct seq_file *seq, void *v)
{
	struct softnet_data *sd = (struct softnet_data *)v;
	unsigned int flow_limit_count = 0;
	struct sd_flow_limit *fl;

	rcu_read_lock();
	fl = rcu_dereference(sd->flow_limit);
	if (fl)
		flow_limit_count = (unsigned int)fl->count;
	rcu_read_unlock();

	seq_printf(seq, "%08x %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x\n", sd->processed,
		   sd->dropped, sd->time_squeeze, 0, 0, 0, 0, 0, 0, sd->received_rps,
		   flow_limit_count);
	return 0;
}

static const struct seq_operations softnet_seq_ops = {
	.start = softnet_seq_start,
	.stop = softnet_seq_stop,
	.next = softnet_seq_next,
	.show = softnet_seq_show,
};

static int softnet_seq_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &softnet_seq_ops);
}

static const struct file_operations softnet_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = softnet_seq_open,
	.release = seq_release,
};

/* ------------------------------------------------------------ ptype */

static void *ptype_get_idx(loff_t pos)
{
	struct packet_type *pt = nullptr;
	loff_t i = 0;
	int t;

	list_for_each_entry_rcu(pt, &ptype_all, list) {
		if (i == pos)
			return pt;
		++i;
	}
	for (t = 0; t < PTYPE_HASH_SIZE; t++) {
		list_for_each_entry_rcu(pt, &ptype_base[t], list) {
			if (i == pos)
				return pt;
			++i;
		}
	}
	return nullptr;
}

static void *ptype_seq_start(struct seq_file *seq, loff_t *pos) __acquires_rcu
{
	rcu_read_lock();
	return *pos ? ptype_get_idx(*pos - 1) : SEQ_START_TOKEN;
}

static void *ptype_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	struct packet_type *pt;
	struct list_head *nxt;
	int hash;

	++*pos;
	if (v == SEQ_START_TOKEN)
		return ptype_get_idx(0);

	pt = (struct packet_type *)v;
	nxt = pt->list.next;
	if (pt->type == htons(ETH_P_ALL)) {
		if (nxt != &ptype_all)
			goto found;
		hash = 0;
		nxt = ptype_base[0].next;
	} else {
		hash = ntohs(pt->type) & PTYPE_HASH_MASK;
	}

	while (nxt == &ptype_base[hash]) {
		if (++hash >= PTYPE_HASH_SIZE)
			return nullptr;
		nxt = ptype_base[hash].next;
	}
found:
	return list_entry(nxt, struct packet_type, list);
}

static void ptype_seq_stop(struct seq_file *seq, void *v) __releases_rcu
{
	rcu_read_unlock();
}

static int ptype_seq_show(struct seq_file *seq, void *v)
{
	struct packet_type *pt = (struct packet_type *)v;

	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "Type Device      Function\n");
	} else if (pt->dev == nullptr || dev_net(pt->dev) == seq_file_net(seq)) {
		if (pt->type == htons(ETH_P_ALL))
			seq_puts(seq, "ALL ");
		else
			seq_printf(seq, "%04x", ntohs(pt->type));
		seq_printf(seq, " %-8s %pf\n", pt->dev ? pt->dev->name : "", (void *)pt->func);
	}
	return 0;
}

static const struct seq_operations ptype_seq_ops = {
	.start = ptype_seq_start,
	.stop = ptype_seq_stop,
	.next = ptype_seq_next,
	.show = ptype_seq_show,
};

static int ptype_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &ptype_seq_ops, sizeof(struct seq_net_private));
}

static const struct file_operations ptype_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ptype_seq_open,
	.release = seq_release_net,
};

static int dev_proc_net_init(struct net *net)
{
	int rc = -ENOMEM;

	if (!proc_create("dev", 0444, net->proc_net, &dev_seq_fops))
		goto out;
	if (!proc_create("softnet_stat", 0444, net->proc_net, &softnet_seq_fops))
		goto out_dev;
	if (!proc_create("ptype", 0444, net->proc_net, &ptype_seq_fops))
		goto out_softnet;
	if (wext_proc_init(net))
		goto out_ptype;
	rc = 0;
out:
	return rc;
out_ptype:
	remove_proc_entry("ptype", net->proc_net);
out_softnet:
	remove_proc_entry("softnet_stat", net->proc_net);
out_dev:
	remove_proc_entry("dev", net->proc_net);
	goto out;
}

static void dev_proc_net_exit(struct net *net)
{
	wext_proc_exit(net);
	remove_proc_entry("ptype", net->proc_net);
	remove_proc_entry("softnet_stat", net->proc_net);
	remove_proc_entry("dev", net->proc_net);
}

static struct pernet_operations dev_proc_ops = {
	.init = dev_proc_net_init,
	.exit = dev_proc_net_exit,
};

/* ------------------------------------------------------------ dev_mcast */

static int dev_mc_seq_show(struct seq_file *seq, void *v)
{
	struct netdev_hw_addr *ha;
	struct net_device *dev = (struct net_device *)v;

	if (v == SEQ_START_TOKEN)
		return 0;

	spin_lock_bh(&dev->addr_list_lock);
	netdev_hw_addr_list_for_each(ha, &dev->mc) {
		int i;

		seq_printf(seq, "%-4d %-15s %-5d %-5d ", dev->ifindex, dev->name, ha->refcount,
			   ha->global_use);
		for (i = 0; i < dev->addr_len; i++)
			seq_printf(seq, "%02x", ha->addr[i]);
		seq_putc(seq, '\n');
	}
	spin_unlock_bh(&dev->addr_list_lock);
	return 0;
}

static const struct seq_operations dev_mc_seq_ops = {
	.start = dev_seq_start,
	.stop = dev_seq_stop,
	.next = dev_seq_next,
	.show = dev_mc_seq_show,
};

static int dev_mc_seq_open(struct inode *inode, struct file *file)
{
	return seq_open_net(inode, file, &dev_mc_seq_ops, sizeof(struct seq_net_private));
}

static const struct file_operations dev_mc_seq_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = dev_mc_seq_open,
	.release = seq_release_net,
};

static int dev_mc_net_init(struct net *net)
{
	if (!proc_create("dev_mcast", 0, net->proc_net, &dev_mc_seq_fops))
		return -ENOMEM;
	return 0;
}

static void dev_mc_net_exit(struct net *net)
{
	remove_proc_entry("dev_mcast", net->proc_net);
}

static struct pernet_operations dev_mc_net_ops = {
	.init = dev_mc_net_init,
	.exit = dev_mc_net_exit,
};

int __init dev_proc_init(void)
{
	int ret = register_pernet_subsys(&dev_proc_ops);

	if (!ret)
		return register_pernet_subsys(&dev_mc_net_ops);
	return ret;
}

KOVRA_END_DECLS
