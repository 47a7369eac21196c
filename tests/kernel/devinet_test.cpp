/* The interface-address ioctls on a test device: set and read back an
 * address with its class netmask and broadcast, the class and netmask
 * checks, a netmask change that carries the broadcast along, removal by
 * the any address, and the interface list's IPv4 records. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include "kt_netdev.h"
#include <kovra/inetdevice.h>
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/in.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/if.h>
#include <uapi/kovra/sockios.h>

static __be32 a4(u8 a, u8 b, u8 c, u8 d)
{
	return htonl(((u32)a << 24) | ((u32)b << 16) | ((u32)c << 8) | d);
}

/* One ioctl through the user page: the result, and *out the address the
 * record carries afterwards. */
static int addr_ioctl(unsigned int cmd, const char *name, __be32 addr, __be32 *out)
{
	struct ifreq ifr;
	struct sockaddr_in *sin = (struct sockaddr_in *)&ifr.ifr_ifru;
	int ret;

	memset(&ifr, 0, sizeof(ifr));
	strscpy(ifr.ifr_ifrn.ifrn_name, name, IFNAMSIZ);
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = addr;
	if (copy_to_user(KT_UDATA, &ifr, sizeof(ifr)))
		return -1000;
	ret = devinet_ioctl(&init_net, cmd, KT_UDATA);
	if (out) {
		if (copy_from_user(&ifr, KT_UDATA, sizeof(ifr)))
			return -1001;
		*out = sin->sin_addr.s_addr;
	}
	return ret;
}

KT_TASK_TEST(devinet_address_ioctls)
{
	struct net_device *dev = kt_netdev_alloc("ktin0", nullptr);
	__be32 got = 0;

	if (!KT_EXPECT(dev) || !KT_EXPECT_EQ(kt_netdev_register(dev), 0))
		return;

	/* No address yet: reads have nothing to show. */
	KT_EXPECT_EQ(addr_ioctl(SIOCGIFADDR, "ktin0", 0, nullptr), -EADDRNOTAVAIL);
	KT_EXPECT_EQ(addr_ioctl(SIOCGIFADDR, "ktnone0", 0, nullptr), -ENODEV);
	KT_EXPECT_EQ(addr_ioctl(0x8999, "ktin0", 0, nullptr), -EINVAL);

	/* Class D and E are no interface addresses; the netmask must be
	 * contiguous. */
	KT_EXPECT_EQ(addr_ioctl(SIOCSIFADDR, "ktin0", a4(224, 0, 0, 1), nullptr), -EINVAL);
	KT_EXPECT_EQ(addr_ioctl(SIOCSIFADDR, "ktin0", a4(10, 1, 2, 3), nullptr), 0);
	KT_EXPECT_EQ(addr_ioctl(SIOCSIFNETMASK, "ktin0", a4(255, 0, 255, 0), nullptr), -EINVAL);

	KT_EXPECT_EQ(addr_ioctl(SIOCGIFADDR, "ktin0", 0, &got), 0);
	KT_EXPECT_EQ(got, a4(10, 1, 2, 3));
	KT_EXPECT_EQ(addr_ioctl(SIOCGIFNETMASK, "ktin0", 0, &got), 0);
	KT_EXPECT_EQ(got, a4(255, 0, 0, 0));
	KT_EXPECT_EQ(addr_ioctl(SIOCGIFBRDADDR, "ktin0", 0, &got), 0);
	KT_EXPECT_EQ(got, a4(10, 255, 255, 255));

	/* A broadcast that followed the mask follows the new one. */
	KT_EXPECT_EQ(addr_ioctl(SIOCSIFNETMASK, "ktin0", a4(255, 255, 0, 0), nullptr), 0);
	KT_EXPECT_EQ(addr_ioctl(SIOCGIFBRDADDR, "ktin0", 0, &got), 0);
	KT_EXPECT_EQ(got, a4(10, 1, 255, 255));
	{
		struct in_device *in_dev = in_dev_get(dev);

		if (KT_EXPECT(in_dev)) {
			KT_EXPECT(in_dev->ifa_list && in_dev->ifa_list->ifa_prefixlen == 16 &&
				  !in_dev->ifa_list->ifa_next);
			/* One 40-byte record per address in the interface list. */
			rtnl_lock();
			KT_EXPECT_EQ(inet_gifconf(dev, nullptr, 0), 40);
			rtnl_unlock();
			in_dev_put(in_dev);
		}
	}

	/* An alias label gets an address of its own. */
	KT_EXPECT_EQ(addr_ioctl(SIOCSIFADDR, "ktin0:1", a4(192, 168, 7, 1), nullptr), 0);
	KT_EXPECT_EQ(addr_ioctl(SIOCGIFADDR, "ktin0:1", 0, &got), 0);
	KT_EXPECT_EQ(got, a4(192, 168, 7, 1));
	KT_EXPECT_EQ(addr_ioctl(SIOCGIFNETMASK, "ktin0:1", 0, &got), 0);
	KT_EXPECT_EQ(got, a4(255, 255, 255, 0));

	/* The any address removes the label's address. */
	KT_EXPECT_EQ(addr_ioctl(SIOCSIFADDR, "ktin0:1", 0, nullptr), 0);
	KT_EXPECT_EQ(addr_ioctl(SIOCGIFADDR, "ktin0:1", 0, nullptr), -EADDRNOTAVAIL);
	KT_EXPECT_EQ(addr_ioctl(SIOCGIFADDR, "ktin0", 0, &got), 0);
	KT_EXPECT_EQ(got, a4(10, 1, 2, 3));

	kt_netdev_destroy(dev);
}
