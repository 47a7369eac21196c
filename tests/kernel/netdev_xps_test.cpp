/* Active queue counts and transmit packet steering maps on a
 * multi-queue device. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "kt_netdev.h"
#include <kovra/netdevice.h>
#include <kovra/rtnetlink.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>

static struct xps_map *cpu_map(struct net_device *dev, int cpu)
{
	struct xps_dev_maps *maps = rcu_dereference_raw(dev->xps_maps);

	return maps ? rcu_dereference_raw(maps->cpu_map[cpu]) : nullptr;
}

template <unsigned int N>
static bool map_is(struct xps_map *map, const u16 (&want)[N])
{
	if (!map || map->len != N)
		return false;
	for (unsigned int i = 0; i < N; i++)
		if (map->queues[i] != want[i])
			return false;
	return true;
}

KT_TASK_TEST(netdev_xps_maps_and_queue_counts)
{
	struct kt_netdev_opts opts = { .txqs = 32 };
	struct net_device *dev = kt_netdev_alloc("xps%d", &opts);
	struct cpumask mask;
	int b = num_online_cpus() > 1 ? 1 : 0;

	if (!KT_EXPECT(dev))
		return;
	if (!KT_EXPECT_EQ(kt_netdev_register(dev), 0)) {
		free_netdev(dev);
		return;
	}

	cpumask_clear(&mask);
	cpumask_set_cpu(0, &mask);
	cpumask_set_cpu(b, &mask);
	KT_EXPECT_EQ(netif_set_xps_queue(dev, &mask, 3), 0);
	cpumask_clear(&mask);
	cpumask_set_cpu(b, &mask);
	KT_EXPECT_EQ(netif_set_xps_queue(dev, &mask, 5), 0);
	KT_EXPECT(map_is(cpu_map(dev, b), (const u16[]){ 3, 5 }));
	if (b)
		KT_EXPECT(map_is(cpu_map(dev, 0), (const u16[]){ 3 }));
	KT_EXPECT(netif_xps_queue_has_cpu(dev, 5, b));

	/* Queue 3 on no CPU: only 5 stays. */
	cpumask_clear(&mask);
	KT_EXPECT_EQ(netif_set_xps_queue(dev, &mask, 3), 0);
	KT_EXPECT(map_is(cpu_map(dev, b), (const u16[]){ 5 }));
	if (b)
		KT_EXPECT(!cpu_map(dev, 0));

	/* A CPU's 21st queue doubles its map. */
	cpumask_set_cpu(b, &mask);
	for (u16 q = 6; q < 26; q++)
		KT_EXPECT_EQ(netif_set_xps_queue(dev, &mask, q), 0);
	KT_EXPECT_EQ(cpu_map(dev, b)->len, 21u);
	KT_EXPECT_EQ(cpu_map(dev, b)->alloc_len, 40u);

	/* Fewer active queues drop the higher ones from every map; with
	 * none left the device map goes. */
	rtnl_lock();
	KT_EXPECT_EQ(netif_set_real_num_tx_queues(dev, 0), -EINVAL);
	KT_EXPECT_EQ(netif_set_real_num_tx_queues(dev, 33), -EINVAL);
	KT_EXPECT_EQ(netif_set_real_num_tx_queues(dev, 6), 0);
	KT_EXPECT_EQ(dev->real_num_tx_queues, 6u);
	KT_EXPECT(map_is(cpu_map(dev, b), (const u16[]){ 5 }));
	KT_EXPECT_EQ(netif_set_real_num_tx_queues(dev, 4), 0);
	KT_EXPECT(!rcu_dereference_raw(dev->xps_maps));
	KT_EXPECT_EQ(netif_set_real_num_rx_queues(dev, 0), -EINVAL);
	rtnl_unlock();

	kt_netdev_destroy(dev);
}
