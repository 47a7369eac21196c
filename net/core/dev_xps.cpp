/* Active queue counts, the ingress pseudo queue, and the transmit packet
 * steering maps that let netdev_pick_tx choose a queue by the sending
 * CPU.  Writers hold xps_map_mutex; the transmit path reads under RCU,
 * and a replaced map is freed only after a grace period. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/slab.h>
#include <kovra/mutex.h>
#include <kovra/cpumask.h>
#include <kovra/mmzone.h>
#include <kovra/rcupdate.h>
#include <kovra/bottom_half.h>
#include <kovra/printk.h>
#include <kovra/netdevice.h>
#include <kovra/sch_generic.h>

KOVRA_BEGIN_DECLS

static DEFINE_MUTEX(xps_map_mutex);

static void xps_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct xps_dev_maps, rcu));
}

static void xps_map_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct xps_map, rcu));
}

#define xmap_dereference(P) rcu_dereference_protected((P), mutex_is_locked(&xps_map_mutex))

struct xps_map *remove_xps_queue(struct xps_dev_maps *dev_maps, int cpu, u16 index)
{
	struct xps_map *map = nullptr;
	int pos;

	if (dev_maps)
		map = xmap_dereference(dev_maps->cpu_map[cpu]);
	if (!map)
		return nullptr;

	for (pos = map->len; pos--;) {
		if (map->queues[pos] != index)
			continue;
		if (map->len > 1) {
			map->queues[pos] = map->queues[--map->len];
			break;
		}
		RCU_INIT_POINTER(dev_maps->cpu_map[cpu], nullptr);
		call_rcu(&map->rcu, xps_map_free_rcu);
		return nullptr;
	}
	return map;
}

void netif_reset_xps_queues_gt(struct net_device *dev, u16 index)
{
	struct xps_dev_maps *dev_maps;
	bool active = false;
	int cpu, i;

	mutex_lock(&xps_map_mutex);
	dev_maps = xmap_dereference(dev->xps_maps);
	if (!dev_maps)
		goto out_no_maps;

	for_each_possible_cpu(cpu) {
		for (i = index; i < (int)dev->num_tx_queues; i++) {
			if (!remove_xps_queue(dev_maps, cpu, i))
				break;
		}
		if (i == (int)dev->num_tx_queues)
			active = true;
	}
	if (!active) {
		RCU_INIT_POINTER(dev->xps_maps, nullptr);
		call_rcu(&dev_maps->rcu, xps_free_rcu);
	}
	for (i = index; i < (int)dev->num_tx_queues; i++)
		netdev_get_tx_queue(dev, i)->numa_node = -1;
out_no_maps:
	mutex_unlock(&xps_map_mutex);
}

/* The CPU's map, with room for index: the old one, or a bigger copy. */
static struct xps_map *expand_xps_map(struct xps_map *map, int cpu, u16 index)
{
	struct xps_map *new_map;
	int alloc_len = XPS_MIN_MAP_ALLOC;
	int i, pos;

	for (pos = 0; map && pos < (int)map->len; pos++) {
		if (map->queues[pos] != index)
			continue;
		return map;
	}
	if (map) {
		if (pos < (int)map->alloc_len)
			return map;
		alloc_len = map->alloc_len * 2;
	}
	new_map = (struct xps_map *)kzalloc_node(XPS_MAP_SIZE(alloc_len), GFP_KERNEL,
						 cpu_to_node(cpu));
	if (!new_map)
		return nullptr;
	for (i = 0; i < pos; i++)
		new_map->queues[i] = map->queues[i];
	new_map->alloc_len = alloc_len;
	new_map->len = pos;
	return new_map;
}

int netif_set_xps_queue(struct net_device *dev, const struct cpumask *mask, u16 index)
{
	struct xps_dev_maps *dev_maps, *new_dev_maps = nullptr;
	struct xps_map *map, *new_map;
	size_t maps_sz = max_t(size_t, XPS_DEV_MAPS_SIZE(nr_cpu_ids), 64);
	int cpu, numa_node_id = -2;
	bool active = false;

	mutex_lock(&xps_map_mutex);
	dev_maps = xmap_dereference(dev->xps_maps);

	for_each_online_cpu(cpu) {
		if (!cpumask_test_cpu(cpu, mask))
			continue;
		if (!new_dev_maps)
			new_dev_maps = (struct xps_dev_maps *)kzalloc(maps_sz, GFP_KERNEL);
		if (!new_dev_maps) {
			mutex_unlock(&xps_map_mutex);
			return -ENOMEM;
		}
		map = dev_maps ? xmap_dereference(dev_maps->cpu_map[cpu]) : nullptr;
		map = expand_xps_map(map, cpu, index);
		if (!map)
			goto error;
		RCU_INIT_POINTER(new_dev_maps->cpu_map[cpu], map);
	}

	if (!new_dev_maps)
		goto out_no_new_maps;

	for_each_possible_cpu(cpu) {
		if (cpumask_test_cpu(cpu, mask) && cpu_online(cpu)) {
			int pos = 0;

			map = xmap_dereference(new_dev_maps->cpu_map[cpu]);
			while ((pos < (int)map->len) && (map->queues[pos] != index))
				pos++;
			if (pos == (int)map->len)
				map->queues[map->len++] = index;
			if (numa_node_id == -2)
				numa_node_id = cpu_to_node(cpu);
			else if (numa_node_id != cpu_to_node(cpu))
				numa_node_id = -1;
		} else if (dev_maps) {
			map = xmap_dereference(dev_maps->cpu_map[cpu]);
			RCU_INIT_POINTER(new_dev_maps->cpu_map[cpu], map);
		}
	}

	rcu_assign_pointer(dev->xps_maps, new_dev_maps);

	if (dev_maps) {
		for_each_possible_cpu(cpu) {
			new_map = xmap_dereference(new_dev_maps->cpu_map[cpu]);
			map = xmap_dereference(dev_maps->cpu_map[cpu]);
			if (map && map != new_map)
				call_rcu(&map->rcu, xps_map_free_rcu);
		}
		call_rcu(&dev_maps->rcu, xps_free_rcu);
	}
	dev_maps = new_dev_maps;
	active = true;

out_no_new_maps:
	netdev_get_tx_queue(dev, index)->numa_node = numa_node_id >= 0 ? numa_node_id : -1;

	if (!dev_maps)
		goto out_no_maps;

	for_each_possible_cpu(cpu) {
		if (cpumask_test_cpu(cpu, mask) && cpu_online(cpu))
			continue;
		if (remove_xps_queue(dev_maps, cpu, index))
			active = true;
	}
	if (!active) {
		RCU_INIT_POINTER(dev->xps_maps, nullptr);
		call_rcu(&dev_maps->rcu, xps_free_rcu);
	}
out_no_maps:
	mutex_unlock(&xps_map_mutex);
	return 0;

error:
	for_each_possible_cpu(cpu) {
		new_map = xmap_dereference(new_dev_maps->cpu_map[cpu]);
		map = dev_maps ? xmap_dereference(dev_maps->cpu_map[cpu]) : nullptr;
		if (new_map && new_map != map)
			kfree(new_map);
	}
	mutex_unlock(&xps_map_mutex);
	kfree(new_dev_maps);
	return -ENOMEM;
}
EXPORT_SYMBOL(netif_set_xps_queue);

bool netif_xps_queue_has_cpu(struct net_device *dev, u16 index, unsigned int cpu)
{
	struct xps_dev_maps *dev_maps;
	struct xps_map *map;
	bool found = false;

	rcu_read_lock();
	dev_maps = rcu_dereference(dev->xps_maps);
	if (dev_maps) {
		map = rcu_dereference(dev_maps->cpu_map[cpu]);
		for (unsigned int i = 0; map && i < map->len; i++)
			if (map->queues[i] == index)
				found = true;
	}
	rcu_read_unlock();
	return found;
}

/* ---- active counts ---- */

static void netif_setup_tc(struct net_device *dev, unsigned int txq)
{
	struct netdev_tc_txq *tc = &dev->tc_to_txq[0];

	if (tc->offset + tc->count > txq) {
		pr_warn("Number of in use tx queues changed invalidating tc mappings. Priority traffic classification disabled!\n");
		dev->num_tc = 0;
		return;
	}
	for (int i = 1; i < TC_BITMASK + 1; i++) {
		int q = dev->prio_tc_map[i];

		tc = &dev->tc_to_txq[q];
		if (tc->offset + tc->count > txq) {
			pr_warn("Number of in use tx queues changed. Priority %i to tc mapping %i is no longer valid. Setting map to 0\n",
				i, q);
			dev->prio_tc_map[i] = 0;
		}
	}
}

int netif_set_real_num_tx_queues(struct net_device *dev, unsigned int txq)
{
	int rc;

	if (txq < 1 || txq > dev->num_tx_queues)
		return -EINVAL;

	if (dev->reg_state == NETREG_REGISTERED || dev->reg_state == NETREG_UNREGISTERING) {
		ASSERT_RTNL();

		rc = netdev_queue_update_kobjects(dev, dev->real_num_tx_queues, txq);
		if (rc)
			return rc;
		if (dev->num_tc)
			netif_setup_tc(dev, txq);
		if (txq < dev->real_num_tx_queues) {
			for (unsigned int i = txq; i < dev->num_tx_queues; i++) {
				struct Qdisc *q = netdev_get_tx_queue(dev, i)->qdisc_sleeping;

				if (q) {
					spinlock_t *root_lock = qdisc_lock(q);

					spin_lock_bh(root_lock);
					qdisc_reset(q);
					spin_unlock_bh(root_lock);
				}
			}
			netif_reset_xps_queues_gt(dev, txq);
		}
	}
	dev->real_num_tx_queues = txq;
	return 0;
}
EXPORT_SYMBOL(netif_set_real_num_tx_queues);

int netif_set_real_num_rx_queues(struct net_device *dev, unsigned int rxq)
{
	int rc;

	if (rxq < 1 || rxq > dev->num_rx_queues)
		return -EINVAL;
	if (dev->reg_state == NETREG_REGISTERED) {
		ASSERT_RTNL();
		rc = net_rx_queue_update_kobjects(dev, dev->real_num_rx_queues, rxq);
		if (rc)
			return rc;
	}
	dev->real_num_rx_queues = rxq;
	return 0;
}
EXPORT_SYMBOL(netif_set_real_num_rx_queues);

struct netdev_queue *dev_ingress_queue_create(struct net_device *dev)
{
	struct netdev_queue *queue = rtnl_dereference(dev->ingress_queue);

	if (queue)
		return queue;
	queue = (struct netdev_queue *)kzalloc(sizeof(*queue), GFP_KERNEL);
	if (!queue)
		return nullptr;
	queue->dev = dev;
	spin_lock_init(&queue->_xmit_lock);
	queue->xmit_lock_owner = -1;
	queue->numa_node = -1;
	dql_init(&queue->dql, HZ);
	RCU_INIT_POINTER(queue->qdisc, &noop_qdisc);
	queue->qdisc_sleeping = &noop_qdisc;
	rcu_assign_pointer(dev->ingress_queue, queue);
	return queue;
}
EXPORT_SYMBOL(dev_ingress_queue_create);

KOVRA_END_DECLS
