/* Host stand-ins for the IP options parser: the ICMP errors it sends,
 * the addresses it asks about and the capability it checks, recorded or
 * answered as the test sets them. */
#ifndef KOVRA_HOST_IP_OPTIONS_ENV_H
#define KOVRA_HOST_IP_OPTIONS_ENV_H

#include <kovra/types.h>

namespace kovra {
struct ip_options_host_state {
	int icmp_sent;		/* ICMP errors sent */
	int icmp_type, icmp_code;
	u32 icmp_info;		/* host order */
	bool net_raw;		/* the caller holds the raw capability */
	__be32 spec_dst;	/* what fib_compute_spec_dst answers */
	__be32 local[4];	/* addresses inet_addr_type calls local */
	__be32 timestamp;	/* what inet_current_timestamp answers */
};
extern ip_options_host_state ipopt_host;
void ipopt_host_reset();
} // namespace kovra

#endif
