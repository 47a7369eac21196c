/* Host stand-ins for the IP options parser: see ip_options_env.h. */
#include <ip_options_env.h>
#include <kovra/ip.h>
#include <kovra/icmp.h>
#include <kovra/ip_fib.h>
#include <kovra/route.h>
#include <kovra/inet_sock.h>
#include <kovra/user_namespace.h>
#include <kovra/uaccess.h>
#include <kovra/byteorder.h>
#include <uapi/kovra/rtnetlink.h>
#include <string.h>

namespace kovra {

ip_options_host_state ipopt_host;

void ipopt_host_reset()
{
	ipopt_host = {};
	ipopt_host.spec_dst = htonl(0x0a000001);
	ipopt_host.timestamp = htonl(0x01020304);
}

void icmp_send(struct sk_buff *skb_in, int type, int code, __be32 info)
{
	ipopt_host.icmp_sent++;
	ipopt_host.icmp_type = type;
	ipopt_host.icmp_code = code;
	ipopt_host.icmp_info = ntohl(info);
}

__be32 fib_compute_spec_dst(struct sk_buff *skb)
{
	return ipopt_host.spec_dst;
}

unsigned int inet_addr_type(struct net *net, __be32 addr)
{
	for (__be32 a : ipopt_host.local)
		if (a && a == addr)
			return RTN_LOCAL;
	return RTN_UNICAST;
}

__be32 inet_current_timestamp(void)
{
	return ipopt_host.timestamp;
}

bool ns_capable(struct user_namespace *ns, int cap)
{
	return ipopt_host.net_raw;
}

void ip_rt_get_source(u8 *addr, struct sk_buff *skb, struct rtable *rt)
{
	memcpy(addr, &ipopt_host.spec_dst, 4);
}

int ip_route_input_noref(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos,
			 struct net_device *dev)
{
	return -EINVAL;
}

void ip_send_check(struct iphdr *iph)
{
	iph->check = 0;
	iph->check = ip_compute_csum(iph, iph->ihl * 4);
}

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	::memcpy(to, from, n);
	return 0;
}

} // namespace kovra
