/* Keyed initial sequence numbers and ephemeral-port offsets: stable for
 * one connection tuple, unpredictable to anyone without the secret.
 * Addresses and ports as stored, in network order. */
#ifndef KOVRA_SECURE_SEQ_H
#define KOVRA_SECURE_SEQ_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
u32 secure_tcp_sequence_number(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport);
u32 secure_tcpv6_sequence_number(const __be32 *saddr, const __be32 *daddr, __be16 sport,
				 __be16 dport);
u32 secure_ipv4_port_ephemeral(__be32 saddr, __be32 daddr, __be16 dport);
u32 secure_ipv6_port_ephemeral(const __be32 *saddr, const __be32 *daddr, __be16 dport);
u64 secure_dccp_sequence_number(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport);
u64 secure_dccpv6_sequence_number(const __be32 *saddr, const __be32 *daddr, __be16 sport,
				  __be16 dport);
KOVRA_END_DECLS

#endif
