/* /sys/class/net through the system calls, on a driver double: value
 * formats, writes through the configuration operations, privilege, the
 * queue directories, and the namespace tagging of the class. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "kt_netdev.h"
#include "kt_sysfs_mount.h"
#include "kt_cred.h"
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/user_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <uapi/kovra/sched.h>

static char path_buf[128];

static const char *P(const char *dev, const char *file)
{
	snprintf(path_buf, sizeof(path_buf), "/kt_net_sys/class/net/%s/%s", dev, file);
	return path_buf;
}

static bool reads(struct kselftest_ctx *__kst_ctx, const char *path, const char *want)
{
	char buf[128];
	long n = kt_sysfs_read(path, buf, sizeof(buf));

	return kselftest_checkf(__kst_ctx, n >= 0 && !strcmp(buf, want), __FILE__, __LINE__,
				"%s reads \"%s\" (%ld), not \"%s\"", path, n >= 0 ? buf : "", n, want);
}

KT_TASK_TEST(netdev_sysfs_files)
{
	struct kt_sysfs_mount m;
	struct net_device *dev = kt_netdev_alloc("sys0", nullptr);
	struct net *ns = copy_net_ns(CLONE_NEWNET, &init_user_ns, &init_net);
	struct net_device *away = kt_netdev_alloc("sysns0", nullptr);

	if (!KT_EXPECT(!IS_ERR(ns)))
		return;
	dev_net_set(away, ns);
	if (!KT_EXPECT_EQ(kt_netdev_register(dev), 0) || !KT_EXPECT_EQ(kt_netdev_register(away), 0))
		return;
	if (!kt_sysfs_mount_enter(__kst_ctx, &m, "/kt_net_sys"))
		goto out;

	/* Only this namespace's devices are listed. */
	reads(__kst_ctx, P("sys0", "mtu"), "1500\n");
	KT_EXPECT_EQ(kt_sysfs_read(P("sysns0", "mtu"), path_buf, 8), -ENOENT);

	reads(__kst_ctx, P("sys0", "type"), "1\n");
	reads(__kst_ctx, P("sys0", "name_assign_type"), "3\n");
	reads(__kst_ctx, P("sys0", "address"), "00:00:00:00:00:00\n");
	reads(__kst_ctx, P("sys0", "broadcast"), "ff:ff:ff:ff:ff:ff\n");
	reads(__kst_ctx, P("sys0", "operstate"), "down\n");
	reads(__kst_ctx, P("sys0", "flags"), "0x1002\n");
	reads(__kst_ctx, P("sys0", "statistics/rx_packets"), "0\n");
	reads(__kst_ctx, P("sys0", "ifalias"), "");
	KT_EXPECT_EQ(kt_sysfs_read(P("sys0", "carrier"), path_buf, 8), -EINVAL);
	KT_EXPECT_EQ(kt_sysfs_read(P("sys0", "speed"), path_buf, 8), -EINVAL);
	KT_EXPECT_EQ(kt_sysfs_read(P("sys0", "phys_switch_id"), path_buf, 8), -EOPNOTSUPP);
	KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "carrier"), "1"), -EINVAL);

	/* mtu in decimal and in hexadecimal. */
	KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "mtu"), "9000\n"), 5);
	KT_EXPECT_EQ(dev->mtu, 9000u);
	KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "mtu"), "0x5dc"), 5);
	KT_EXPECT_EQ(dev->mtu, 1500u);
	KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "mtu"), "lots"), -EINVAL);
	{
		kt_nocap nocap;

		KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "mtu"), "1400"), -EPERM);
		KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "ifalias"), "x"), -EPERM);
		KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "tx_queue_len"), "5"), -EPERM);
	}
	KT_EXPECT_EQ(dev->mtu, 1500u);

	/* An alias loses its newline. */
	KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "ifalias"), "uplink\n"), 7);
	KT_EXPECT_STREQ(dev->ifalias, "uplink");
	reads(__kst_ctx, P("sys0", "ifalias"), "uplink\n");

	KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "tx_queue_len"), "500"), 3);
	KT_EXPECT_EQ(dev->tx_queue_len, 500ul);

	/* Up through flags: carrier and operstate follow. */
	KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "flags"), "0x1003"), 6);
	KT_EXPECT(netif_running(dev));
	reads(__kst_ctx, P("sys0", "carrier"), "1\n");
	reads(__kst_ctx, P("sys0", "dormant"), "0\n");

	/* Queue directories. */
	reads(__kst_ctx, P("sys0", "queues/tx-0/tx_timeout"), "0");
	KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "queues/tx-0/byte_queue_limits/limit"), "max"), 3);
	reads(__kst_ctx, P("sys0", "queues/tx-0/byte_queue_limits/limit"), "1879048192\n");
	KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "queues/tx-0/byte_queue_limits/limit"), "1879048193"),
		     -EINVAL);
	KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "queues/rx-0/rps_flow_cnt"), "3"), 1);
	reads(__kst_ctx, P("sys0", "queues/rx-0/rps_flow_cnt"), "4\n");
	KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "queues/rx-0/rps_flow_cnt"), "0"), 1);
	reads(__kst_ctx, P("sys0", "queues/rx-0/rps_flow_cnt"), "0\n");
	KT_EXPECT_EQ(kt_sysfs_write(P("sys0", "queues/tx-0/tx_maxrate"), "10"), -EOPNOTSUPP);

	/* A device moved away leaves this view, and comes back with it. */
	rtnl_lock();
	KT_EXPECT_EQ(dev_change_net_namespace(dev, ns, nullptr), 0);
	rtnl_unlock();
	KT_EXPECT_EQ(kt_sysfs_read(P("sys0", "mtu"), path_buf, 8), -ENOENT);
	rtnl_lock();
	KT_EXPECT_EQ(dev_change_net_namespace(dev, &init_net, nullptr), 0);
	rtnl_unlock();
	reads(__kst_ctx, P("sys0", "mtu"), "1500\n");
	reads(__kst_ctx, P("sys0", "operstate"), "down\n");

	kt_sysfs_mount_leave(__kst_ctx, &m);
out:
	kt_netdev_destroy(away);
	kt_netdev_destroy(dev);
	put_net(ns);
}
