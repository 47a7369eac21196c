/* The network device class "net" in sysfs: one directory per device,
 * tagged with its network namespace, with the device attributes, the
 * statistics, and a "queues" directory with one directory per active
 * receive and transmit queue. */
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/ethtool.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <kovra/sprintf.h>
#include <kovra/kstrtox.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/nsproxy.h>
#include <kovra/sched.h>
#include <kovra/cpumask.h>
#include <kovra/bitmap.h>
#include <kovra/mutex.h>
#include <kovra/spinlock.h>
#include <kovra/pm_runtime.h>
#include <kovra/jiffies.h>
#include <kovra/export.h>
#include <kovra/device.h>
#include <kovra/kobject.h>
#include <kovra/sysfs.h>
#include <kovra/cache.h>
#include <kovra/sock.h>

KOVRA_BEGIN_DECLS

static const char fmt_hex[] = "%#x\n";
static const char fmt_dec[] = "%d\n";
static const char fmt_ulong[] = "%lu\n";
static const char fmt_u64[] = "%llu\n";

/* Attribute files never sleep on RTNL: a busy RTNL restarts the call. */
static int restart_syscall(void)
{
	set_tsk_thread_flag(current, TIF_SIGPENDING);
	return -ERESTARTNOINTR;
}

static bool dev_isalive(const struct net_device *dev)
{
	return dev->reg_state <= NETREG_REGISTERED;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
/* The fields shown through one of the formats above. */
static ssize_t netdev_show(const struct device *dev, char *buf, const char *fmt,
			   long (*get)(const struct net_device *))
{
	struct net_device *ndev = to_net_dev(dev);
	ssize_t ret = -EINVAL;

	read_lock(&dev_base_lock);
	if (dev_isalive(ndev))
		ret = sprintf(buf, fmt, get(ndev));
	read_unlock(&dev_base_lock);
	return ret;
}
#pragma GCC diagnostic pop

static ssize_t netdev_store(struct device *dev, const char *buf, size_t len,
			    int (*set)(struct net_device *, unsigned long))
{
	struct net_device *netdev = to_net_dev(dev);
	struct net *net = dev_net(netdev);
	unsigned long new_;
	int ret;

	if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	ret = kstrtoul(buf, 0, &new_);
	if (ret)
		return ret;
	if (!rtnl_trylock())
		return restart_syscall();
	if (dev_isalive(netdev)) {
		ret = (*set)(netdev, new_);
		if (ret == 0)
			ret = len;
	}
	rtnl_unlock();
	return ret;
}

#define NETDEVICE_SHOW(field, format_string)                                          \
	static long get_##field(const struct net_device *d) { return (long)d->field; } \
	static ssize_t field##_show(struct device *dev, struct device_attribute *attr, \
				    char *buf)                                        \
	{                                                                             \
		return netdev_show(dev, buf, format_string, get_##field);             \
	}
#define NETDEVICE_SHOW_RO(field, format_string) \
	NETDEVICE_SHOW(field, format_string);   \
	static DEVICE_ATTR_RO(field)
#define NETDEVICE_SHOW_RW(field, format_string) NETDEVICE_SHOW(field, format_string)

NETDEVICE_SHOW_RO(dev_id, fmt_hex);
NETDEVICE_SHOW_RO(dev_port, fmt_dec);
NETDEVICE_SHOW_RO(addr_assign_type, fmt_dec);
NETDEVICE_SHOW_RO(addr_len, fmt_dec);
NETDEVICE_SHOW_RO(ifindex, fmt_dec);
NETDEVICE_SHOW_RO(type, fmt_dec);
NETDEVICE_SHOW_RO(link_mode, fmt_dec);

static ssize_t iflink_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return sprintf(buf, fmt_dec, dev_get_iflink(to_net_dev(dev)));
}
static DEVICE_ATTR_RO(iflink);

static long get_name_assign_type(const struct net_device *d)
{
	return d->name_assign_type;
}

static ssize_t name_assign_type_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct net_device *ndev = to_net_dev(dev);

	if (ndev->name_assign_type == NET_NAME_UNKNOWN)
		return -EINVAL;
	return netdev_show(dev, buf, fmt_dec, get_name_assign_type);
}
static DEVICE_ATTR_RO(name_assign_type);

static ssize_t format_addr(char *buf, const unsigned char *addr, int len)
{
	char *cp = buf;

	for (int i = 0; i < len; i++)
		cp += sprintf(cp, "%02x%s", addr[i], i == len - 1 ? "\n" : ":");
	if (!len)
		cp += sprintf(cp, "\n");
	return cp - buf;
}

static ssize_t address_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct net_device *ndev = to_net_dev(dev);
	ssize_t ret = -EINVAL;

	read_lock(&dev_base_lock);
	if (dev_isalive(ndev))
		ret = format_addr(buf, ndev->dev_addr, ndev->addr_len);
	read_unlock(&dev_base_lock);
	return ret;
}
static DEVICE_ATTR_RO(address);

static ssize_t broadcast_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct net_device *ndev = to_net_dev(dev);

	if (dev_isalive(ndev))
		return format_addr(buf, ndev->broadcast, ndev->addr_len);
	return -EINVAL;
}
static DEVICE_ATTR_RO(broadcast);

static int change_carrier(struct net_device *dev, unsigned long new_carrier)
{
	if (!netif_running(dev))
		return -EINVAL;
	return dev_change_carrier(dev, (bool)new_carrier);
}

static ssize_t carrier_store(struct device *dev, struct device_attribute *attr, const char *buf,
			     size_t len)
{
	return netdev_store(dev, buf, len, change_carrier);
}

static ssize_t carrier_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct net_device *netdev = to_net_dev(dev);

	if (netif_running(netdev))
		return sprintf(buf, fmt_dec, !!netif_carrier_ok(netdev));
	return -EINVAL;
}
static DEVICE_ATTR_RW(carrier);

static ssize_t speed_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct net_device *netdev = to_net_dev(dev);
	int ret = -EINVAL;

	if (!rtnl_trylock())
		return restart_syscall();
	if (netif_running(netdev)) {
		u32 speed;
		u8 duplex;

		if (!__ethtool_get_link_ksettings(netdev, &speed, &duplex))
			ret = sprintf(buf, fmt_dec, (int)speed);
	}
	rtnl_unlock();
	return ret;
}
static DEVICE_ATTR_RO(speed);

static ssize_t duplex_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct net_device *netdev = to_net_dev(dev);
	int ret = -EINVAL;

	if (!rtnl_trylock())
		return restart_syscall();
	if (netif_running(netdev)) {
		u32 speed;
		u8 duplex;

		if (!__ethtool_get_link_ksettings(netdev, &speed, &duplex)) {
			const char *d = duplex == DUPLEX_HALF ? "half" :
					duplex == DUPLEX_FULL ? "full" : "unknown";

			ret = sprintf(buf, "%s\n", d);
		}
	}
	rtnl_unlock();
	return ret;
}
static DEVICE_ATTR_RO(duplex);

static ssize_t dormant_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct net_device *netdev = to_net_dev(dev);

	if (netif_running(netdev))
		return sprintf(buf, fmt_dec, !!netif_dormant(netdev));
	return -EINVAL;
}
static DEVICE_ATTR_RO(dormant);

static const char *const operstates[] = {
	"unknown", "notpresent", "down", "lowerlayerdown", "testing", "dormant", "up",
};

static ssize_t operstate_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const struct net_device *netdev = to_net_dev(dev);
	unsigned char operstate;

	read_lock(&dev_base_lock);
	operstate = netdev->operstate;
	if (!netif_running(netdev))
		operstate = IF_OPER_DOWN;
	read_unlock(&dev_base_lock);
	if (operstate >= ARRAY_SIZE(operstates))
		return -EINVAL;
	return sprintf(buf, "%s\n", operstates[operstate]);
}
static DEVICE_ATTR_RO(operstate);

static ssize_t carrier_changes_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct net_device *netdev = to_net_dev(dev);

	return sprintf(buf, fmt_dec, netdev->carrier_changes.read());
}
static DEVICE_ATTR_RO(carrier_changes);

static int change_mtu(struct net_device *dev, unsigned long new_mtu)
{
	return dev_set_mtu(dev, (int)new_mtu);
}

NETDEVICE_SHOW_RW(mtu, fmt_dec);
static ssize_t mtu_store(struct device *dev, struct device_attribute *attr, const char *buf,
			 size_t len)
{
	return netdev_store(dev, buf, len, change_mtu);
}
static DEVICE_ATTR_RW(mtu);

static int change_flags(struct net_device *dev, unsigned long flags)
{
	return dev_change_flags(dev, (unsigned int)flags);
}

NETDEVICE_SHOW_RW(flags, fmt_hex);
static ssize_t flags_store(struct device *dev, struct device_attribute *attr, const char *buf,
			   size_t len)
{
	return netdev_store(dev, buf, len, change_flags);
}
static DEVICE_ATTR_RW(flags);

static int change_tx_queue_len(struct net_device *dev, unsigned long new_len)
{
	return dev_change_tx_queue_len(dev, new_len);
}

NETDEVICE_SHOW_RW(tx_queue_len, fmt_ulong);
static ssize_t tx_queue_len_store(struct device *dev, struct device_attribute *attr,
				  const char *buf, size_t len)
{
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	return netdev_store(dev, buf, len, change_tx_queue_len);
}
static DEVICE_ATTR_RW(tx_queue_len);

static int change_gro_flush_timeout(struct net_device *dev, unsigned long val)
{
	dev->gro_flush_timeout = val;
	return 0;
}

NETDEVICE_SHOW_RW(gro_flush_timeout, fmt_ulong);
static ssize_t gro_flush_timeout_store(struct device *dev, struct device_attribute *attr,
				       const char *buf, size_t len)
{
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	return netdev_store(dev, buf, len, change_gro_flush_timeout);
}
static DEVICE_ATTR_RW(gro_flush_timeout);

static ssize_t ifalias_store(struct device *dev, struct device_attribute *attr, const char *buf,
			     size_t len)
{
	struct net_device *netdev = to_net_dev(dev);
	struct net *net = dev_net(netdev);
	size_t count = len;
	ssize_t ret;

	if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	/* The trailing newline is no part of the alias. */
	if (len > 0 && buf[len - 1] == '\n')
		--count;
	if (!rtnl_trylock())
		return restart_syscall();
	ret = dev_set_alias(netdev, buf, count);
	rtnl_unlock();
	return ret < 0 ? ret : (ssize_t)len;
}

static ssize_t ifalias_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const struct net_device *netdev = to_net_dev(dev);
	ssize_t ret = 0;

	if (!rtnl_trylock())
		return restart_syscall();
	if (netdev->ifalias)
		ret = sprintf(buf, "%s\n", netdev->ifalias);
	rtnl_unlock();
	return ret;
}
static DEVICE_ATTR_RW(ifalias);

static int change_group(struct net_device *dev, unsigned long new_group)
{
	dev_set_group(dev, (int)new_group);
	return 0;
}

NETDEVICE_SHOW(group, fmt_dec);
static ssize_t group_store(struct device *dev, struct device_attribute *attr, const char *buf,
			   size_t len)
{
	return netdev_store(dev, buf, len, change_group);
}
static DEVICE_ATTR(netdev_group, 0644, group_show, group_store);

static ssize_t phys_port_id_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct net_device *netdev = to_net_dev(dev);
	ssize_t ret = -EINVAL;

	if (!rtnl_trylock())
		return restart_syscall();
	if (dev_isalive(netdev)) {
		struct netdev_phys_item_id ppid;

		ret = dev_get_phys_port_id(netdev, &ppid);
		if (!ret)
			ret = sprintf(buf, "%*phN\n", ppid.id_len, ppid.id);
	}
	rtnl_unlock();
	return ret;
}
static DEVICE_ATTR_RO(phys_port_id);

static ssize_t phys_port_name_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct net_device *netdev = to_net_dev(dev);
	ssize_t ret = -EINVAL;

	if (!rtnl_trylock())
		return restart_syscall();
	if (dev_isalive(netdev)) {
		char name[IFNAMSIZ];

		ret = dev_get_phys_port_name(netdev, name, sizeof(name));
		if (!ret)
			ret = sprintf(buf, "%s\n", name);
	}
	rtnl_unlock();
	return ret;
}
static DEVICE_ATTR_RO(phys_port_name);

static ssize_t phys_switch_id_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct net_device *netdev = to_net_dev(dev);
	ssize_t ret = -EINVAL;

	if (!rtnl_trylock())
		return restart_syscall();
	/* No switch devices here. */
	if (dev_isalive(netdev))
		ret = -EOPNOTSUPP;
	rtnl_unlock();
	return ret;
}
static DEVICE_ATTR_RO(phys_switch_id);

static int change_proto_down(struct net_device *dev, unsigned long proto_down)
{
	return dev_change_proto_down(dev, (bool)proto_down);
}

NETDEVICE_SHOW_RW(proto_down, fmt_dec);
static ssize_t proto_down_store(struct device *dev, struct device_attribute *attr,
				const char *buf, size_t len)
{
	return netdev_store(dev, buf, len, change_proto_down);
}
static DEVICE_ATTR_RW(proto_down);

static struct attribute *net_class_attrs[] = {
	&dev_attr_netdev_group.attr,
	&dev_attr_type.attr,
	&dev_attr_dev_id.attr,
	&dev_attr_dev_port.attr,
	&dev_attr_iflink.attr,
	&dev_attr_ifindex.attr,
	&dev_attr_name_assign_type.attr,
	&dev_attr_addr_assign_type.attr,
	&dev_attr_addr_len.attr,
	&dev_attr_link_mode.attr,
	&dev_attr_address.attr,
	&dev_attr_broadcast.attr,
	&dev_attr_speed.attr,
	&dev_attr_duplex.attr,
	&dev_attr_dormant.attr,
	&dev_attr_operstate.attr,
	&dev_attr_carrier_changes.attr,
	&dev_attr_ifalias.attr,
	&dev_attr_carrier.attr,
	&dev_attr_mtu.attr,
	&dev_attr_flags.attr,
	&dev_attr_tx_queue_len.attr,
	&dev_attr_gro_flush_timeout.attr,
	&dev_attr_phys_port_id.attr,
	&dev_attr_phys_port_name.attr,
	&dev_attr_phys_switch_id.attr,
	&dev_attr_proto_down.attr,
	nullptr,
};

static const struct attribute_group net_class_group = {
	.attrs = net_class_attrs,
};

static const struct attribute_group *net_class_groups[] = {
	&net_class_group,
	nullptr,
};

/* ---- statistics ---- */

static ssize_t netstat_show(const struct device *d, char *buf, unsigned long offset)
{
	struct net_device *dev = to_net_dev(d);
	ssize_t ret = -EINVAL;

	read_lock(&dev_base_lock);
	if (dev_isalive(dev)) {
		struct rtnl_link_stats64 temp;
		const struct rtnl_link_stats64 *stats = dev_get_stats(dev, &temp);

		ret = sprintf(buf, fmt_u64,
			      (unsigned long long)*(const u64 *)((const u8 *)stats + offset));
	}
	read_unlock(&dev_base_lock);
	return ret;
}

#define NETSTAT_ENTRY(name)                                                           \
	static ssize_t name##_show(struct device *d, struct device_attribute *attr,  \
				   char *buf)                                        \
	{                                                                            \
		return netstat_show(d, buf, offsetof(struct rtnl_link_stats64, name)); \
	}                                                                            \
	static DEVICE_ATTR_RO(name)

NETSTAT_ENTRY(rx_packets);
NETSTAT_ENTRY(tx_packets);
NETSTAT_ENTRY(rx_bytes);
NETSTAT_ENTRY(tx_bytes);
NETSTAT_ENTRY(rx_errors);
NETSTAT_ENTRY(tx_errors);
NETSTAT_ENTRY(rx_dropped);
NETSTAT_ENTRY(tx_dropped);
NETSTAT_ENTRY(multicast);
NETSTAT_ENTRY(collisions);
NETSTAT_ENTRY(rx_length_errors);
NETSTAT_ENTRY(rx_over_errors);
NETSTAT_ENTRY(rx_crc_errors);
NETSTAT_ENTRY(rx_frame_errors);
NETSTAT_ENTRY(rx_fifo_errors);
NETSTAT_ENTRY(rx_missed_errors);
NETSTAT_ENTRY(tx_aborted_errors);
NETSTAT_ENTRY(tx_carrier_errors);
NETSTAT_ENTRY(tx_fifo_errors);
NETSTAT_ENTRY(tx_heartbeat_errors);
NETSTAT_ENTRY(tx_window_errors);
NETSTAT_ENTRY(rx_compressed);
NETSTAT_ENTRY(tx_compressed);
NETSTAT_ENTRY(rx_nohandler);

static struct attribute *netstat_attrs[] = {
	&dev_attr_rx_packets.attr, &dev_attr_tx_packets.attr, &dev_attr_rx_bytes.attr,
	&dev_attr_tx_bytes.attr, &dev_attr_rx_errors.attr, &dev_attr_tx_errors.attr,
	&dev_attr_rx_dropped.attr, &dev_attr_tx_dropped.attr, &dev_attr_multicast.attr,
	&dev_attr_collisions.attr, &dev_attr_rx_length_errors.attr,
	&dev_attr_rx_over_errors.attr, &dev_attr_rx_crc_errors.attr,
	&dev_attr_rx_frame_errors.attr, &dev_attr_rx_fifo_errors.attr,
	&dev_attr_rx_missed_errors.attr, &dev_attr_tx_aborted_errors.attr,
	&dev_attr_tx_carrier_errors.attr, &dev_attr_tx_fifo_errors.attr,
	&dev_attr_tx_heartbeat_errors.attr, &dev_attr_tx_window_errors.attr,
	&dev_attr_rx_compressed.attr, &dev_attr_tx_compressed.attr, &dev_attr_rx_nohandler.attr,
	nullptr,
};

static const struct attribute_group netstat_group = {
	.name = "statistics",
	.attrs = netstat_attrs,
};

static struct attribute *wireless_attrs[] = {
	nullptr,
};

static const struct attribute_group wireless_group = {
	.name = "wireless",
	.attrs = wireless_attrs,
};

/* ---- receive queues ---- */

struct rx_queue_attribute {
	struct attribute attr;
	ssize_t (*show)(struct netdev_rx_queue *queue, char *buf);
	ssize_t (*store)(struct netdev_rx_queue *queue, const char *buf, size_t len);
};
#define to_rx_queue_attr(_attr) container_of(_attr, struct rx_queue_attribute, attr)
#define to_rx_queue(obj) container_of(obj, struct netdev_rx_queue, kobj)

static ssize_t rx_queue_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct rx_queue_attribute *attribute = to_rx_queue_attr(attr);

	if (!attribute->show)
		return -EIO;
	return attribute->show(to_rx_queue(kobj), buf);
}

static ssize_t rx_queue_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf,
				   size_t count)
{
	struct rx_queue_attribute *attribute = to_rx_queue_attr(attr);

	if (!attribute->store)
		return -EIO;
	return attribute->store(to_rx_queue(kobj), buf, count);
}

static const struct sysfs_ops rx_queue_sysfs_ops = {
	.show = rx_queue_attr_show,
	.store = rx_queue_attr_store,
};

static DEFINE_MUTEX(rps_map_mutex);
static DEFINE_SPINLOCK(rps_dev_flow_lock);

static void rps_map_rcu_free(struct rcu_head *head)
{
	kfree(container_of(head, struct rps_map, rcu));
}

static ssize_t show_rps_map(struct netdev_rx_queue *queue, char *buf)
{
	struct cpumask mask;
	struct rps_map *map;
	ssize_t len;

	cpumask_clear(&mask);
	rcu_read_lock();
	map = rcu_dereference(queue->rps_map);
	if (map)
		for (unsigned int i = 0; i < map->len; i++)
			cpumask_set_cpu(map->cpus[i], &mask);
	len = cpumap_print_to_pagebuf(false, buf, &mask);
	rcu_read_unlock();
	return len < (ssize_t)PAGE_SIZE ? len : -EINVAL;
}

static ssize_t store_rps_map(struct netdev_rx_queue *queue, const char *buf, size_t len)
{
	struct rps_map *old_map, *map;
	struct cpumask mask;
	int err, cpu, i;

	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	err = bitmap_parse(buf, len, cpumask_bits(&mask), nr_cpumask_bits);
	if (err)
		return err;

	map = (struct rps_map *)kzalloc(max_t(unsigned int, RPS_MAP_SIZE(cpumask_weight(&mask)),
					      SMP_CACHE_BYTES), GFP_KERNEL);
	if (!map)
		return -ENOMEM;
	i = 0;
	for_each_cpu_and(cpu, &mask, cpu_online_mask)
		map->cpus[i++] = cpu;
	if (i) {
		map->len = i;
	} else {
		kfree(map);
		map = nullptr;
	}

	mutex_lock(&rps_map_mutex);
	old_map = rcu_dereference_protected(queue->rps_map, mutex_is_locked(&rps_map_mutex));
	rcu_assign_pointer(queue->rps_map, map);
	if (map)
		static_key_slow_inc(&rps_needed);
	if (old_map)
		static_key_slow_dec(&rps_needed);
	mutex_unlock(&rps_map_mutex);

	if (old_map)
		call_rcu(&old_map->rcu, rps_map_rcu_free);
	return len;
}

static ssize_t show_rps_dev_flow_table_cnt(struct netdev_rx_queue *queue, char *buf)
{
	struct rps_dev_flow_table *flow_table;
	unsigned long val = 0;

	rcu_read_lock();
	flow_table = rcu_dereference(queue->rps_flow_table);
	if (flow_table)
		val = (unsigned long)flow_table->mask + 1;
	rcu_read_unlock();
	return sprintf(buf, fmt_ulong, val);
}

static void rps_dev_flow_table_release(struct rcu_head *rcu)
{
	struct rps_dev_flow_table *table = container_of(rcu, struct rps_dev_flow_table, rcu);

	vfree(table);
}

static ssize_t store_rps_dev_flow_table_cnt(struct netdev_rx_queue *queue, const char *buf,
					    size_t len)
{
	struct rps_dev_flow_table *table, *old_table;
	unsigned long mask, count;
	int rc;

	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	rc = kstrtoul(buf, 0, &count);
	if (rc < 0)
		return rc;

	if (count) {
		mask = count - 1;
		/* Round up to a power of two: all bits below the top. */
		while ((mask | (mask >> 1)) != mask)
			mask |= (mask >> 1);
		if (mask > (unsigned long)(u32)~0U)
			return -EINVAL;
		table = (struct rps_dev_flow_table *)vmalloc(RPS_DEV_FLOW_TABLE_SIZE(mask + 1));
		if (!table)
			return -ENOMEM;
		table->mask = mask;
		for (count = 0; count <= mask; count++)
			table->flows[count].cpu = RPS_NO_CPU;
	} else {
		table = nullptr;
	}

	spin_lock(&rps_dev_flow_lock);
	old_table = rcu_dereference_protected(queue->rps_flow_table, 1);
	rcu_assign_pointer(queue->rps_flow_table, table);
	spin_unlock(&rps_dev_flow_lock);

	if (old_table)
		call_rcu(&old_table->rcu, rps_dev_flow_table_release);
	return len;
}

static struct rx_queue_attribute rps_cpus_attribute = {
	{ "rps_cpus", 0644 }, show_rps_map, store_rps_map,
};

static struct rx_queue_attribute rps_dev_flow_table_cnt_attribute = {
	{ "rps_flow_cnt", 0644 }, show_rps_dev_flow_table_cnt, store_rps_dev_flow_table_cnt,
};

static struct attribute *rx_queue_default_attrs[] = {
	&rps_cpus_attribute.attr,
	&rps_dev_flow_table_cnt_attribute.attr,
	nullptr,
};

static void rx_queue_release(struct kobject *kobj)
{
	struct netdev_rx_queue *queue = to_rx_queue(kobj);
	struct rps_map *map;
	struct rps_dev_flow_table *flow_table;

	map = rcu_dereference_protected(queue->rps_map, 1);
	if (map) {
		RCU_INIT_POINTER(queue->rps_map, nullptr);
		call_rcu(&map->rcu, rps_map_rcu_free);
	}
	flow_table = rcu_dereference_protected(queue->rps_flow_table, 1);
	if (flow_table) {
		RCU_INIT_POINTER(queue->rps_flow_table, nullptr);
		call_rcu(&flow_table->rcu, rps_dev_flow_table_release);
	}
	memset(kobj, 0, sizeof(*kobj));
	dev_put(queue->dev);
}

/* A queue directory lives in its device's namespace. */
static const void *queue_device_namespace(struct net_device *ndev)
{
	struct device *dev = &ndev->dev;

	if (dev->class_ && dev->class_->ns_type)
		return dev->class_->namespace_(dev);
	return nullptr;
}

static const void *rx_queue_namespace(struct kobject *kobj)
{
	return queue_device_namespace(to_rx_queue(kobj)->dev);
}

static const struct kobj_type rx_queue_ktype = {
	.release = rx_queue_release,
	.sysfs_ops = &rx_queue_sysfs_ops,
	.default_attrs = rx_queue_default_attrs,
	.namespace_ = rx_queue_namespace,
};

static int rx_queue_add_kobject(struct net_device *dev, int index)
{
	struct netdev_rx_queue *queue = dev->_rx + index;
	struct kobject *kobj = &queue->kobj;
	int error;

	kobj->kset = dev->queues_kset;
	/* The directory holds the device from here to its release. */
	dev_hold(queue->dev);
	error = kobject_init_and_add(kobj, &rx_queue_ktype, nullptr, "rx-%u", index);
	if (error)
		goto err;
	if (dev->sysfs_rx_queue_group) {
		error = sysfs_create_group(kobj, dev->sysfs_rx_queue_group);
		if (error)
			goto err;
	}
	kobject_uevent(kobj, KOBJ_ADD);
	return 0;
err:
	kobject_put(kobj);
	return error;
}

int net_rx_queue_update_kobjects(struct net_device *dev, int old_num, int new_num)
{
	int i, error = 0;

	for (i = old_num; i < new_num; i++) {
		error = rx_queue_add_kobject(dev, i);
		if (error) {
			new_num = old_num;
			break;
		}
	}
	while (--i >= new_num) {
		struct kobject *kobj = &dev->_rx[i].kobj;

		if (dev->sysfs_rx_queue_group)
			sysfs_remove_group(kobj, dev->sysfs_rx_queue_group);
		kobject_put(kobj);
	}
	return error;
}

/* ---- transmit queues ---- */

struct netdev_queue_attribute {
	struct attribute attr;
	ssize_t (*show)(struct netdev_queue *queue, char *buf);
	ssize_t (*store)(struct netdev_queue *queue, const char *buf, size_t len);
};
#define to_netdev_queue_attr(_attr) container_of(_attr, struct netdev_queue_attribute, attr)
#define to_netdev_queue(obj) container_of(obj, struct netdev_queue, kobj)

static ssize_t netdev_queue_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct netdev_queue_attribute *attribute = to_netdev_queue_attr(attr);

	if (!attribute->show)
		return -EIO;
	return attribute->show(to_netdev_queue(kobj), buf);
}

static ssize_t netdev_queue_attr_store(struct kobject *kobj, struct attribute *attr,
				       const char *buf, size_t count)
{
	struct netdev_queue_attribute *attribute = to_netdev_queue_attr(attr);

	if (!attribute->store)
		return -EIO;
	return attribute->store(to_netdev_queue(kobj), buf, count);
}

static const struct sysfs_ops netdev_queue_sysfs_ops = {
	.show = netdev_queue_attr_show,
	.store = netdev_queue_attr_store,
};

static unsigned int get_netdev_queue_index(struct netdev_queue *queue)
{
	struct net_device *dev = queue->dev;
	unsigned int i = queue - dev->_tx;

	BUG_ON(i >= dev->num_tx_queues);
	return i;
}

static ssize_t show_trans_timeout(struct netdev_queue *queue, char *buf)
{
	unsigned long trans_timeout;

	spin_lock_irq(&queue->_xmit_lock);
	trans_timeout = queue->trans_timeout;
	spin_unlock_irq(&queue->_xmit_lock);
	return sprintf(buf, "%lu", trans_timeout);
}

static ssize_t show_tx_maxrate(struct netdev_queue *queue, char *buf)
{
	return sprintf(buf, fmt_ulong, queue->tx_maxrate);
}

static ssize_t set_tx_maxrate(struct netdev_queue *queue, const char *buf, size_t len)
{
	struct net_device *dev = queue->dev;
	int err, index = get_netdev_queue_index(queue);
	u32 rate = 0;

	err = kstrtouint(buf, 10, &rate);
	if (err < 0)
		return err;
	if (!rtnl_trylock())
		return restart_syscall();
	err = -EOPNOTSUPP;
	if (dev->netdev_ops->ndo_set_tx_maxrate)
		err = dev->netdev_ops->ndo_set_tx_maxrate(dev, index, rate);
	rtnl_unlock();
	if (!err) {
		queue->tx_maxrate = rate;
		return len;
	}
	return err;
}

static ssize_t show_xps_map(struct netdev_queue *queue, char *buf)
{
	struct net_device *dev = queue->dev;
	unsigned int index = get_netdev_queue_index(queue);
	struct cpumask mask;
	unsigned int cpu;

	cpumask_clear(&mask);
	for_each_possible_cpu(cpu)
		if (netif_xps_queue_has_cpu(dev, index, cpu))
			cpumask_set_cpu(cpu, &mask);
	return cpumap_print_to_pagebuf(false, buf, &mask);
}

static ssize_t store_xps_map(struct netdev_queue *queue, const char *buf, size_t len)
{
	struct net_device *dev = queue->dev;
	struct cpumask mask;
	int err;

	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	err = bitmap_parse(buf, len, cpumask_bits(&mask), nr_cpumask_bits);
	if (err)
		return err;
	err = netif_set_xps_queue(dev, &mask, get_netdev_queue_index(queue));
	return err ? err : (ssize_t)len;
}

static struct netdev_queue_attribute queue_trans_timeout = {
	{ "tx_timeout", 0444 }, show_trans_timeout, nullptr,
};
static struct netdev_queue_attribute xps_cpus_attribute = {
	{ "xps_cpus", 0644 }, show_xps_map, store_xps_map,
};
static struct netdev_queue_attribute queue_tx_maxrate = {
	{ "tx_maxrate", 0644 }, show_tx_maxrate, set_tx_maxrate,
};

static struct attribute *netdev_queue_default_attrs[] = {
	&queue_trans_timeout.attr,
	&xps_cpus_attribute.attr,
	&queue_tx_maxrate.attr,
	nullptr,
};

/* Byte queue limits: "max" or a number no larger than DQL_MAX_LIMIT. */
#define BQL_MAX_LIMIT 0x70000000U

static ssize_t bql_show(char *buf, unsigned int value)
{
	return sprintf(buf, "%u\n", value);
}

static ssize_t bql_set(const char *buf, const size_t count, unsigned int *pvalue)
{
	unsigned int value;
	int err;

	if (!strcmp(buf, "max") || !strcmp(buf, "max\n")) {
		value = BQL_MAX_LIMIT;
	} else {
		err = kstrtouint(buf, 10, &value);
		if (err < 0)
			return err;
		if (value > BQL_MAX_LIMIT)
			return -EINVAL;
	}
	*pvalue = value;
	return count;
}

static ssize_t bql_show_hold_time(struct netdev_queue *queue, char *buf)
{
	return sprintf(buf, "%u\n", jiffies_to_msecs(queue->dql.slack_hold_time));
}

static ssize_t bql_set_hold_time(struct netdev_queue *queue, const char *buf, size_t len)
{
	unsigned int value;
	int err;

	err = kstrtouint(buf, 10, &value);
	if (err < 0)
		return err;
	queue->dql.slack_hold_time = msecs_to_jiffies(value);
	return len;
}

static ssize_t bql_show_inflight(struct netdev_queue *queue, char *buf)
{
	return sprintf(buf, "%u\n", queue->dql.num_queued - queue->dql.num_completed);
}

#define BQL_ATTR(NAME, FIELD)                                                       \
	static ssize_t bql_show_##NAME(struct netdev_queue *queue, char *buf)       \
	{                                                                           \
		return bql_show(buf, queue->dql.FIELD);                             \
	}                                                                           \
	static ssize_t bql_set_##NAME(struct netdev_queue *queue, const char *buf,  \
				      size_t len)                                   \
	{                                                                           \
		return bql_set(buf, len, &queue->dql.FIELD);                        \
	}                                                                           \
	static struct netdev_queue_attribute bql_##NAME##_attribute = {             \
		{ #NAME, 0644 }, bql_show_##NAME, bql_set_##NAME,                   \
	}

BQL_ATTR(limit, limit);
BQL_ATTR(limit_max, max_limit);
BQL_ATTR(limit_min, min_limit);

static struct netdev_queue_attribute bql_hold_time_attribute = {
	{ "hold_time", 0644 }, bql_show_hold_time, bql_set_hold_time,
};
static struct netdev_queue_attribute bql_inflight_attribute = {
	{ "inflight", 0444 }, bql_show_inflight, nullptr,
};

static struct attribute *dql_attrs[] = {
	&bql_limit_attribute.attr,
	&bql_limit_max_attribute.attr,
	&bql_limit_min_attribute.attr,
	&bql_hold_time_attribute.attr,
	&bql_inflight_attribute.attr,
	nullptr,
};

static const struct attribute_group dql_group = {
	.name = "byte_queue_limits",
	.attrs = dql_attrs,
};

static void netdev_queue_release(struct kobject *kobj)
{
	struct netdev_queue *queue = to_netdev_queue(kobj);

	memset(kobj, 0, sizeof(*kobj));
	dev_put(queue->dev);
}

static const void *netdev_queue_namespace(struct kobject *kobj)
{
	return queue_device_namespace(to_netdev_queue(kobj)->dev);
}

static const struct kobj_type netdev_queue_ktype = {
	.release = netdev_queue_release,
	.sysfs_ops = &netdev_queue_sysfs_ops,
	.default_attrs = netdev_queue_default_attrs,
	.namespace_ = netdev_queue_namespace,
};

static int netdev_queue_add_kobject(struct net_device *dev, int index)
{
	struct netdev_queue *queue = dev->_tx + index;
	struct kobject *kobj = &queue->kobj;
	int error;

	kobj->kset = dev->queues_kset;
	dev_hold(queue->dev);
	error = kobject_init_and_add(kobj, &netdev_queue_ktype, nullptr, "tx-%u", index);
	if (error)
		goto err;
	error = sysfs_create_group(kobj, &dql_group);
	if (error)
		goto err;
	kobject_uevent(kobj, KOBJ_ADD);
	return 0;
err:
	kobject_put(kobj);
	return error;
}

int netdev_queue_update_kobjects(struct net_device *dev, int old_num, int new_num)
{
	int i, error = 0;

	for (i = old_num; i < new_num; i++) {
		error = netdev_queue_add_kobject(dev, i);
		if (error) {
			new_num = old_num;
			break;
		}
	}
	while (--i >= new_num) {
		struct netdev_queue *queue = dev->_tx + i;

		sysfs_remove_group(&queue->kobj, &dql_group);
		kobject_put(&queue->kobj);
	}
	return error;
}

static int register_queue_kobjects(struct net_device *dev)
{
	int error, txq = 0, rxq = 0, real_rx = dev->real_num_rx_queues,
		   real_tx = dev->real_num_tx_queues;

	dev->queues_kset = kset_create_and_add("queues", nullptr, &dev->dev.kobj);
	if (!dev->queues_kset)
		return -ENOMEM;
	error = net_rx_queue_update_kobjects(dev, 0, real_rx);
	if (error)
		goto error;
	rxq = real_rx;
	error = netdev_queue_update_kobjects(dev, 0, real_tx);
	if (error)
		goto error;
	txq = real_tx;
	return 0;

error:
	netdev_queue_update_kobjects(dev, txq, 0);
	net_rx_queue_update_kobjects(dev, rxq, 0);
	kset_unregister(dev->queues_kset);
	dev->queues_kset = nullptr;
	return error;
}

static void remove_queue_kobjects(struct net_device *dev)
{
	net_rx_queue_update_kobjects(dev, dev->real_num_rx_queues, 0);
	netdev_queue_update_kobjects(dev, dev->real_num_tx_queues, 0);
	kset_unregister(dev->queues_kset);
	dev->queues_kset = nullptr;
}

/* ---- the class and its namespaces ---- */

static bool net_current_may_mount(void)
{
	struct net *net = current->nsproxy->net_ns;

	return ns_capable(net->user_ns, CAP_SYS_ADMIN);
}

static void *net_grab_current_ns(void)
{
	struct net *ns = current->nsproxy->net_ns;

	ns->passive.inc();
	return ns;
}

static const void *net_initial_ns(void)
{
	return &init_net;
}

static const void *net_netlink_ns(struct sock *sk)
{
	return sock_net(sk);
}

static const struct kobj_ns_type_operations net_ns_type_operations = {
	.type = KOBJ_NS_TYPE_NET,
	.current_may_mount = net_current_may_mount,
	.grab_current_ns = net_grab_current_ns,
	.netlink_ns = net_netlink_ns,
	.initial_ns = net_initial_ns,
	.drop_ns = net_drop_ns,
};

static int netdev_uevent(struct device *d, struct kobj_uevent_env *env)
{
	struct net_device *dev = to_net_dev(d);
	int retval;

	retval = add_uevent_var(env, "INTERFACE=%s", dev->name);
	if (retval)
		return retval;
	return add_uevent_var(env, "IFINDEX=%d", dev->ifindex);
}

static void netdev_release(struct device *d)
{
	struct net_device *dev = to_net_dev(d);

	BUG_ON(dev->reg_state != NETREG_RELEASED);
	kfree(dev->ifalias);
	dev->ifalias = nullptr;
	netdev_freemem(dev);
}

static const void *net_namespace(struct device *d)
{
	struct net_device *dev = to_net_dev(d);

	return dev_net(dev);
}

static struct class_ net_class = {
	.name = "net",
	.dev_groups = net_class_groups,
	.dev_uevent = netdev_uevent,
	.dev_release = netdev_release,
	.ns_type = &net_ns_type_operations,
	.namespace_ = net_namespace,
};

void netdev_unregister_kobject(struct net_device *ndev)
{
	struct device *dev = &ndev->dev;

	/* Dropped at the end of the teardown. */
	kobject_get(&dev->kobj);
	remove_queue_kobjects(ndev);
	pm_runtime_set_memalloc_noio(dev, false);
	device_del(dev);
}

int netdev_register_kobject(struct net_device *ndev)
{
	struct device *dev = &ndev->dev;
	const struct attribute_group **groups = ndev->sysfs_groups;
	int error;

	device_initialize(dev);
	dev->class_ = &net_class;
	dev->platform_data = ndev;
	dev->groups = groups;
	dev_set_name(dev, "%s", ndev->name);

	/* A driver's group stays in the first slot. */
	if (*groups)
		groups++;
	*groups++ = &netstat_group;
	if (ndev->ieee80211_ptr || ndev->wireless_handlers)
		*groups++ = &wireless_group;

	error = device_add(dev);
	if (error)
		return error;
	error = register_queue_kobjects(ndev);
	if (error) {
		device_del(dev);
		return error;
	}
	pm_runtime_set_memalloc_noio(dev, true);
	return error;
}

int netdev_class_create_file_ns(const struct class_attribute *class_attr, const void *ns)
{
	return class_create_file_ns(&net_class, class_attr, ns);
}
EXPORT_SYMBOL(netdev_class_create_file_ns);

void netdev_class_remove_file_ns(const struct class_attribute *class_attr, const void *ns)
{
	class_remove_file_ns(&net_class, class_attr, ns);
}
EXPORT_SYMBOL(netdev_class_remove_file_ns);

int netdev_kobject_init(void)
{
	int err = kobj_ns_type_register(&net_ns_type_operations);

	if (err)
		return err;
	return class_register(&net_class);
}

KOVRA_END_DECLS
