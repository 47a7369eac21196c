/* Interface ioctls: the device-layer half of the socket ioctl interface.
 * Read-only queries look the device up under RCU and never wait for a
 * configuration change; everything that changes configuration, and
 * ethtool, runs under RTNL after the privilege check and after dev_load
 * (which may sleep while a module loads). */
#include <kovra/netdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/ethtool.h>
#include <kovra/wireless.h>
#include <kovra/kmod.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/rcupdate.h>
#include <kovra/rtnetlink.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/in.h>
#include <uapi/kovra/if.h>
#include <uapi/kovra/sockios.h>
#include <uapi/kovra/net_tstamp.h>

KOVRA_BEGIN_DECLS

static_assert(sizeof(struct ifreq) == 40);
static_assert(__builtin_offsetof(struct ifreq, ifr_ifru) == 16);
static_assert(sizeof(struct ifmap) == 24);
static_assert(sizeof(struct ifconf) == 16);
static_assert(__builtin_offsetof(struct ifconf, ifc_ifcu) == 8);
static_assert(sizeof(struct hwtstamp_config) == 12);

/* One writer of interface-list records per address family. */
#define NPROTO_GIFCONF 43
static gifconf_func_t *gifconf_list[NPROTO_GIFCONF];

int register_gifconf(unsigned int family, gifconf_func_t *gifconf)
{
	if (family >= NPROTO_GIFCONF)
		return -EINVAL;
	gifconf_list[family] = gifconf;
	return 0;
}
EXPORT_SYMBOL(register_gifconf);

static int dev_ifname(struct net *net, struct ifreq __user *arg)
{
	struct ifreq ifr;
	int error;

	if (copy_from_user(&ifr, arg, sizeof(struct ifreq)))
		return -EFAULT;
	ifr.ifr_ifrn.ifrn_name[IFNAMSIZ - 1] = 0;

	error = netdev_get_name(net, ifr.ifr_ifrn.ifrn_name, ifr.ifr_ifru.ifru_ivalue);
	if (error)
		return error;
	if (copy_to_user(arg, &ifr, sizeof(struct ifreq)))
		return -EFAULT;
	return 0;
}

static int dev_ifconf(struct net *net, char __user *arg)
{
	struct ifconf ifc;
	struct net_device *dev;
	char __user *pos;
	int len;
	int total;
	int i;

	if (copy_from_user(&ifc, arg, sizeof(struct ifconf)))
		return -EFAULT;

	pos = (char __user *)ifc.ifc_ifcu.ifcu_buf;
	len = ifc.ifc_len;

	total = 0;
	for_each_netdev(net, dev) {
		for (i = 0; i < NPROTO_GIFCONF; i++) {
			if (gifconf_list[i]) {
				int done;

				if (!pos)
					done = gifconf_list[i](dev, nullptr, 0);
				else
					done = gifconf_list[i](dev, pos + total, len - total);
				if (done < 0)
					return -EFAULT;
				total += done;
			}
		}
	}

	ifc.ifc_len = total;
	return copy_to_user(arg, &ifc, sizeof(struct ifconf)) ? -EFAULT : 0;
}

/* The read-only queries: RCU, no RTNL. */
static int dev_ifsioc_locked(struct net *net, struct ifreq *ifr, unsigned int cmd)
{
	struct net_device *dev = dev_get_by_name_rcu(net, ifr->ifr_ifrn.ifrn_name);

	if (!dev)
		return -ENODEV;

	switch (cmd) {
	case SIOCGIFFLAGS:
		ifr->ifr_ifru.ifru_flags = (short)dev_get_flags(dev);
		return 0;
	case SIOCGIFMETRIC:
		ifr->ifr_ifru.ifru_ivalue = 0;
		return 0;
	case SIOCGIFMTU:
		ifr->ifr_ifru.ifru_mtu = dev->mtu;
		return 0;
	case SIOCGIFHWADDR:
		if (!dev->addr_len)
			memset(ifr->ifr_ifru.ifru_hwaddr.sa_data, 0,
			       sizeof(ifr->ifr_ifru.ifru_hwaddr.sa_data));
		else
			memcpy(ifr->ifr_ifru.ifru_hwaddr.sa_data, dev->dev_addr,
			       min(sizeof(ifr->ifr_ifru.ifru_hwaddr.sa_data),
				   (size_t)dev->addr_len));
		ifr->ifr_ifru.ifru_hwaddr.sa_family = dev->type;
		return 0;
	case SIOCGIFSLAVE:
		return -EINVAL;
	case SIOCGIFMAP:
		ifr->ifr_ifru.ifru_map.mem_start = dev->mem_start;
		ifr->ifr_ifru.ifru_map.mem_end = dev->mem_end;
		ifr->ifr_ifru.ifru_map.base_addr = (unsigned short)dev->base_addr;
		ifr->ifr_ifru.ifru_map.irq = (unsigned char)dev->irq;
		ifr->ifr_ifru.ifru_map.dma = dev->dma;
		ifr->ifr_ifru.ifru_map.port = dev->if_port;
		return 0;
	case SIOCGIFINDEX:
		ifr->ifr_ifru.ifru_ivalue = dev->ifindex;
		return 0;
	case SIOCGIFTXQLEN:
		ifr->ifr_ifru.ifru_ivalue = (int)dev->tx_queue_len;
		return 0;
	default:
		/* dev_ioctl only sends the queries above. */
		WARN_ON(1);
		return -ENOTTY;
	}
}

static int net_hwtstamp_validate(struct ifreq *ifr)
{
	struct hwtstamp_config cfg;

	if (copy_from_user(&cfg, (void __user *)ifr->ifr_ifru.ifru_data, sizeof(cfg)))
		return -EFAULT;
	if (cfg.flags)
		return -EINVAL;
	if ((unsigned int)cfg.tx_type > HWTSTAMP_TX_ONESTEP_SYNC)
		return -ERANGE;
	if ((unsigned int)cfg.rx_filter > HWTSTAMP_FILTER_PTP_V2_DELAY_REQ)
		return -ERANGE;
	return 0;
}

static bool dev_ioctl_is_driver_cmd(unsigned int cmd)
{
	return (cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE + 15) ||
	       (cmd >= SIOCBONDENSLAVE && cmd <= SIOCBONDCHANGEACTIVE) ||
	       (cmd >= SIOCGMIIPHY && cmd <= SIOCWANDEV) ||
	       cmd == SIOCBRADDIF || cmd == SIOCBRDELIF ||
	       cmd == SIOCSHWTSTAMP || cmd == SIOCGHWTSTAMP;
}

/* The commands that run under RTNL. */
static int dev_ifsioc(struct net *net, struct ifreq *ifr, unsigned int cmd)
{
	const struct net_device_ops *ops;
	struct net_device *dev = __dev_get_by_name(net, ifr->ifr_ifrn.ifrn_name);
	int err;

	if (!dev)
		return -ENODEV;
	ops = dev->netdev_ops;

	switch (cmd) {
	case SIOCSIFFLAGS:
		return dev_change_flags(dev, (unsigned int)(int)ifr->ifr_ifru.ifru_flags);
	case SIOCSIFMETRIC:
		return -EOPNOTSUPP;
	case SIOCSIFMTU:
		return dev_set_mtu(dev, ifr->ifr_ifru.ifru_mtu);
	case SIOCSIFHWADDR:
		return dev_set_mac_address(dev, (struct sockaddr *)&ifr->ifr_ifru.ifru_hwaddr);
	case SIOCSIFHWBROADCAST:
		if (ifr->ifr_ifru.ifru_hwaddr.sa_family != dev->type)
			return -EINVAL;
		memcpy(dev->broadcast, ifr->ifr_ifru.ifru_hwaddr.sa_data,
		       min(sizeof(ifr->ifr_ifru.ifru_hwaddr.sa_data), (size_t)dev->addr_len));
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
		return 0;
	case SIOCSIFMAP:
		if (ops->ndo_set_config) {
			if (!netif_device_present(dev))
				return -ENODEV;
			return ops->ndo_set_config(dev, &ifr->ifr_ifru.ifru_map);
		}
		return -EOPNOTSUPP;
	case SIOCADDMULTI:
		if (!ops->ndo_set_rx_mode || ifr->ifr_ifru.ifru_hwaddr.sa_family != 0)
			return -EINVAL;
		if (!netif_device_present(dev))
			return -ENODEV;
		return dev_mc_add_global(dev, (const unsigned char *)ifr->ifr_ifru.ifru_hwaddr.sa_data);
	case SIOCDELMULTI:
		if (!ops->ndo_set_rx_mode || ifr->ifr_ifru.ifru_hwaddr.sa_family != 0)
			return -EINVAL;
		if (!netif_device_present(dev))
			return -ENODEV;
		return dev_mc_del_global(dev, (const unsigned char *)ifr->ifr_ifru.ifru_hwaddr.sa_data);
	case SIOCSIFTXQLEN:
		if (ifr->ifr_ifru.ifru_ivalue < 0)
			return -EINVAL;
		dev->tx_queue_len = ifr->ifr_ifru.ifru_ivalue;
		return 0;
	case SIOCSIFNAME:
		ifr->ifr_ifru.ifru_newname[IFNAMSIZ - 1] = '\0';
		return dev_change_name(dev, ifr->ifr_ifru.ifru_newname);
	case SIOCSHWTSTAMP:
		err = net_hwtstamp_validate(ifr);
		if (err)
			return err;
		break;
	default:
		break;
	}

	if (dev_ioctl_is_driver_cmd(cmd)) {
		if (!ops->ndo_do_ioctl)
			return -EOPNOTSUPP;
		if (!netif_device_present(dev))
			return -ENODEV;
		return ops->ndo_do_ioctl(dev, ifr, (int)cmd);
	}
	return -EINVAL;
}

void dev_load(struct net *net, const char *name)
{
	struct net_device *dev;
	int no_module;

	rcu_read_lock();
	dev = dev_get_by_name_rcu(net, name);
	rcu_read_unlock();

	no_module = !dev;
	if (no_module && capable(CAP_NET_ADMIN))
		no_module = request_module("netdev-%s", name);
	/* A bare name is any module at all: only for those who may load
	 * modules anyway. */
	if (no_module && capable(CAP_SYS_MODULE))
		request_module("%s", name);
}
EXPORT_SYMBOL(dev_load);

static int dev_ioctl_copy_out(void __user *arg, struct ifreq *ifr, char *colon, int ret)
{
	if (ret)
		return ret;
	if (colon)
		*colon = ':';
	if (copy_to_user(arg, ifr, sizeof(struct ifreq)))
		return -EFAULT;
	return 0;
}

int dev_ioctl(struct net *net, unsigned int cmd, void __user *arg)
{
	struct ifreq ifr;
	int ret;
	char *colon;

	if (cmd == SIOCGIFCONF) {
		rtnl_lock();
		ret = dev_ifconf(net, (char __user *)arg);
		rtnl_unlock();
		return ret;
	}
	if (cmd == SIOCGIFNAME)
		return dev_ifname(net, (struct ifreq __user *)arg);

	if (copy_from_user(&ifr, arg, sizeof(struct ifreq)))
		return -EFAULT;
	ifr.ifr_ifrn.ifrn_name[IFNAMSIZ - 1] = 0;

	/* "eth0:1" addresses eth0; the label goes back on the way out. */
	colon = strchr(ifr.ifr_ifrn.ifrn_name, ':');
	if (colon)
		*colon = 0;

	switch (cmd) {
	case SIOCGIFFLAGS:
	case SIOCGIFMETRIC:
	case SIOCGIFMTU:
	case SIOCGIFHWADDR:
	case SIOCGIFSLAVE:
	case SIOCGIFMAP:
	case SIOCGIFINDEX:
	case SIOCGIFTXQLEN:
		dev_load(net, ifr.ifr_ifrn.ifrn_name);
		rcu_read_lock();
		ret = dev_ifsioc_locked(net, &ifr, cmd);
		rcu_read_unlock();
		return dev_ioctl_copy_out(arg, &ifr, colon, ret);

	case SIOCETHTOOL:
		dev_load(net, ifr.ifr_ifrn.ifrn_name);
		rtnl_lock();
		ret = dev_ethtool(net, &ifr);
		rtnl_unlock();
		return dev_ioctl_copy_out(arg, &ifr, colon, ret);

	case SIOCGMIIPHY:
	case SIOCGMIIREG:
	case SIOCSIFNAME:
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		dev_load(net, ifr.ifr_ifrn.ifrn_name);
		rtnl_lock();
		ret = dev_ifsioc(net, &ifr, cmd);
		rtnl_unlock();
		return dev_ioctl_copy_out(arg, &ifr, colon, ret);

	case SIOCSIFMAP:
	case SIOCSIFTXQLEN:
		/* Machine-wide settings. */
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		[[fallthrough]];
	case SIOCSIFFLAGS:
	case SIOCSIFMETRIC:
	case SIOCSIFMTU:
	case SIOCSIFHWADDR:
	case SIOCSIFSLAVE:
	case SIOCADDMULTI:
	case SIOCDELMULTI:
	case SIOCSIFHWBROADCAST:
	case SIOCSMIIREG:
	case SIOCBONDENSLAVE:
	case SIOCBONDRELEASE:
	case SIOCBONDSETHWADDR:
	case SIOCBONDCHANGEACTIVE:
	case SIOCBRADDIF:
	case SIOCBRDELIF:
	case SIOCSHWTSTAMP:
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			return -EPERM;
		[[fallthrough]];
	case SIOCBONDSLAVEINFOQUERY:
	case SIOCBONDINFOQUERY:
		dev_load(net, ifr.ifr_ifrn.ifrn_name);
		rtnl_lock();
		ret = dev_ifsioc(net, &ifr, cmd);
		rtnl_unlock();
		return ret;

	case SIOCWANDEV:
	case SIOCGHWTSTAMP:
	default:
		if (cmd == SIOCWANDEV || cmd == SIOCGHWTSTAMP ||
		    (cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE + 15)) {
			dev_load(net, ifr.ifr_ifrn.ifrn_name);
			rtnl_lock();
			ret = dev_ifsioc(net, &ifr, cmd);
			rtnl_unlock();
			/* Device-private answers keep the name cut at the
			 * colon. */
			return dev_ioctl_copy_out(arg, &ifr, nullptr, ret);
		}
		if (cmd >= SIOCIWFIRST && cmd <= SIOCIWLAST)
			return wext_handle_ioctl(net, &ifr, cmd, arg);
		return -ENOTTY;
	}
}

KOVRA_END_DECLS
