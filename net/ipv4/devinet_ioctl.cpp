/* The interface-address ioctls and the IPv4 part of the interface list. */
#include <kovra/inetdevice.h>
#include <kovra/kernel.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/cred.h>
#include <kovra/in.h>
#include <kovra/rtnetlink.h>
#include <kovra/net_namespace.h>
#include <uapi/kovra/if.h>
#include <uapi/kovra/sockios.h>

#include "devinet_internal.h"

KOVRA_BEGIN_DECLS

/* The prefix length of a class A, B or C address (and 0.x.x.x), or -1
 * for classes D and E. */
static int inet_abc_len(__be32 addr)
{
	u32 haddr = ntohl(addr);
	int rc = -1;

	if (ipv4_is_zeronet(addr))
		rc = 0;
	else if (IN_CLASSA(haddr))
		rc = 8;
	else if (IN_CLASSB(haddr))
		rc = 16;
	else if (IN_CLASSC(haddr))
		rc = 24;
	return rc;
}

static bool bad_mask(__be32 mask, __be32 addr)
{
	u32 hmask;

	if (addr & (mask = ~mask))
		return true;
	hmask = ntohl(mask);
	if (hmask & (hmask + 1))
		return true;
	return false;
}

static struct sockaddr_in *ifr_sin(struct ifreq *ifr)
{
	return (struct sockaddr_in *)&ifr->ifr_ifru;
}

int devinet_ioctl(struct net *net, unsigned int cmd, void __user *arg)
{
	struct ifreq ifr;
	struct sockaddr_in sin_orig;
	struct sockaddr_in *sin = ifr_sin(&ifr);
	struct in_device *in_dev;
	struct in_ifaddr **ifap = nullptr;
	struct in_ifaddr *ifa = nullptr;
	struct net_device *dev;
	char *colon;
	int ret = -EFAULT;
	int tryaddrmatch = 0;

	if (copy_from_user(&ifr, arg, sizeof(struct ifreq)))
		goto out;
	ifr.ifr_ifrn.ifrn_name[IFNAMSIZ - 1] = 0;

	/* The address the caller gave, to match an alias by it. */
	memcpy(&sin_orig, sin, sizeof(*sin));

	colon = strchr(ifr.ifr_ifrn.ifrn_name, ':');
	if (colon)
		*colon = 0;

	dev_load(net, ifr.ifr_ifrn.ifrn_name);

	switch (cmd) {
	case SIOCGIFADDR:
	case SIOCGIFBRDADDR:
	case SIOCGIFDSTADDR:
	case SIOCGIFNETMASK:
		tryaddrmatch = (sin_orig.sin_family == AF_INET);
		memset(sin, 0, sizeof(*sin));
		sin->sin_family = AF_INET;
		break;
	case SIOCSIFFLAGS:
		ret = -EPERM;
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			goto out;
		break;
	case SIOCSIFADDR:
	case SIOCSIFBRDADDR:
	case SIOCSIFDSTADDR:
	case SIOCSIFNETMASK:
		ret = -EPERM;
		if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
			goto out;
		ret = -EINVAL;
		if (sin->sin_family != AF_INET)
			goto out;
		break;
	default:
		ret = -EINVAL;
		goto out;
	}

	rtnl_lock();

	ret = -ENODEV;
	dev = __dev_get_by_name(net, ifr.ifr_ifrn.ifrn_name);
	if (!dev)
		goto done;

	if (colon)
		*colon = ':';

	in_dev = __in_dev_get_rtnl(dev);
	if (in_dev) {
		if (tryaddrmatch) {
			for (ifap = &in_dev->ifa_list; (ifa = *ifap) != nullptr; ifap = &ifa->ifa_next) {
				if (!strcmp(ifr.ifr_ifrn.ifrn_name, ifa->ifa_label) &&
				    sin_orig.sin_addr.s_addr == ifa->ifa_local)
					break;
			}
		}
		if (!ifa) {
			for (ifap = &in_dev->ifa_list; (ifa = *ifap) != nullptr; ifap = &ifa->ifa_next) {
				if (!strcmp(ifr.ifr_ifrn.ifrn_name, ifa->ifa_label))
					break;
			}
		}
	}

	ret = -EADDRNOTAVAIL;
	if (!ifa && cmd != SIOCSIFADDR && cmd != SIOCSIFFLAGS)
		goto done;

	switch (cmd) {
	case SIOCGIFADDR:
		sin->sin_addr.s_addr = ifa->ifa_local;
		goto rarok;
	case SIOCGIFBRDADDR:
		sin->sin_addr.s_addr = ifa->ifa_broadcast;
		goto rarok;
	case SIOCGIFDSTADDR:
		sin->sin_addr.s_addr = ifa->ifa_address;
		goto rarok;
	case SIOCGIFNETMASK:
		sin->sin_addr.s_addr = ifa->ifa_mask;
		goto rarok;

	case SIOCSIFFLAGS:
		if (colon) {
			ret = -EADDRNOTAVAIL;
			if (!ifa)
				break;
			ret = 0;
			if (!(ifr.ifr_ifru.ifru_flags & IFF_UP))
				inet_del_ifa(in_dev, ifap, 1);
			break;
		}
		ret = dev_change_flags(dev, (unsigned int)(unsigned short)ifr.ifr_ifru.ifru_flags);
		break;

	case SIOCSIFADDR:
		ret = -EINVAL;
		if (inet_abc_len(sin->sin_addr.s_addr) < 0)
			break;

		if (!ifa) {
			ret = -ENOBUFS;
			ifa = inet_alloc_ifa();
			if (!ifa)
				break;
			if (colon)
				memcpy(ifa->ifa_label, ifr.ifr_ifrn.ifrn_name, IFNAMSIZ);
			else
				memcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
		} else {
			ret = 0;
			if (ifa->ifa_local == sin->sin_addr.s_addr)
				break;
			inet_del_ifa(in_dev, ifap, 0);
			ifa->ifa_broadcast = 0;
			ifa->ifa_scope = 0;
		}

		ifa->ifa_address = ifa->ifa_local = sin->sin_addr.s_addr;

		if (!(dev->flags & IFF_POINTOPOINT)) {
			ifa->ifa_prefixlen = (unsigned char)inet_abc_len(ifa->ifa_address);
			ifa->ifa_mask = inet_make_mask(ifa->ifa_prefixlen);
			if ((dev->flags & IFF_BROADCAST) && ifa->ifa_prefixlen < 31)
				ifa->ifa_broadcast = ifa->ifa_address | ~ifa->ifa_mask;
		} else {
			ifa->ifa_prefixlen = 32;
			ifa->ifa_mask = inet_make_mask(32);
		}
		set_ifa_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
		ret = inet_set_ifa(dev, ifa);
		break;

	case SIOCSIFBRDADDR:
		ret = 0;
		if (ifa->ifa_broadcast != sin->sin_addr.s_addr) {
			inet_del_ifa(in_dev, ifap, 0);
			ifa->ifa_broadcast = sin->sin_addr.s_addr;
			ret = inet_insert_ifa(ifa);
		}
		break;

	case SIOCSIFDSTADDR:
		ret = 0;
		if (ifa->ifa_address == sin->sin_addr.s_addr)
			break;
		ret = -EINVAL;
		if (inet_abc_len(sin->sin_addr.s_addr) < 0)
			break;
		inet_del_ifa(in_dev, ifap, 0);
		ifa->ifa_address = sin->sin_addr.s_addr;
		ret = inet_insert_ifa(ifa);
		break;

	case SIOCSIFNETMASK:
		ret = -EINVAL;
		if (bad_mask(sin->sin_addr.s_addr, 0))
			break;
		ret = 0;
		if (ifa->ifa_mask != sin->sin_addr.s_addr) {
			__be32 old_mask = ifa->ifa_mask;

			inet_del_ifa(in_dev, ifap, 0);
			ifa->ifa_mask = sin->sin_addr.s_addr;
			ifa->ifa_prefixlen = (unsigned char)inet_mask_len(ifa->ifa_mask);

			/* A broadcast that followed the old mask follows the
			 * new one; one set by hand stays. */
			if ((dev->flags & IFF_BROADCAST) && ifa->ifa_prefixlen < 31 &&
			    ifa->ifa_broadcast == (ifa->ifa_local | ~old_mask))
				ifa->ifa_broadcast = ifa->ifa_local | ~sin->sin_addr.s_addr;
			ret = inet_insert_ifa(ifa);
		}
		break;
	}
done:
	rtnl_unlock();
out:
	return ret;
rarok:
	rtnl_unlock();
	ret = copy_to_user(arg, &ifr, sizeof(struct ifreq)) ? -EFAULT : 0;
	goto out;
}

int inet_gifconf(struct net_device *dev, char __user *buf, int len)
{
	struct in_device *in_dev = __in_dev_get_rtnl(dev);
	int done = 0;

	if (!in_dev)
		return 0;

	for (struct in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next) {
		struct ifreq ifr;

		if (!buf) {
			done += (int)sizeof(ifr);
			continue;
		}
		if (len < (int)sizeof(ifr))
			break;
		memset(&ifr, 0, sizeof(struct ifreq));
		strcpy(ifr.ifr_ifrn.ifrn_name, ifa->ifa_label);
		ifr_sin(&ifr)->sin_family = AF_INET;
		ifr_sin(&ifr)->sin_addr.s_addr = ifa->ifa_local;

		if (copy_to_user(buf + done, &ifr, sizeof(struct ifreq)))
			return -EFAULT;
		len -= (int)sizeof(struct ifreq);
		done += (int)sizeof(struct ifreq);
	}
	return done;
}

KOVRA_END_DECLS
