/*
 * Keyed initial sequence numbers and ephemeral-port offsets: one MD5
 * compression over the connection tuple and a 64-byte secret drawn once,
 * on first use.  Sequence numbers also advance with the real-time clock,
 * one step per 64 ns, so that numbers of one tuple grow with time.
 */
#include <kovra/secure_seq.h>
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/cryptohash.h>
#include <kovra/ktime.h>
#include <kovra/once.h>
#include <kovra/random.h>

KOVRA_BEGIN_DECLS

#define NET_SECRET_SIZE (64 / 4)

static u32 net_secret[NET_SECRET_SIZE] __aligned(64);

static void net_secret_init(void)
{
	DO_ONCE(get_random_bytes, net_secret, (int)sizeof(net_secret));
}

static u32 seq_scale(u32 seq)
{
	return seq + (u32)(ktime_to_ns(ktime_get_real()) >> 6);
}

/* The secret with the IPv6 destination and the ports mixed in. */
static void net_secret_mix6(u32 *secret, const __be32 *daddr, u32 ports)
{
	for (int i = 0; i < 4; i++)
		secret[i] = net_secret[i] + (u32)daddr[i];
	secret[4] = net_secret[4] + ports;
	for (int i = 5; i < NET_SECRET_SIZE; i++)
		secret[i] = net_secret[i];
}

static void secure_hash4(u32 *hash, __be32 saddr, __be32 daddr, u32 word2)
{
	net_secret_init();
	hash[0] = (u32)saddr;
	hash[1] = (u32)daddr;
	hash[2] = word2;
	hash[3] = net_secret[15];
	md5_transform(hash, net_secret);
}

static void secure_hash6(u32 *hash, const __be32 *saddr, const __be32 *daddr, u32 ports)
{
	u32 secret[NET_SECRET_SIZE];

	net_secret_init();
	for (int i = 0; i < 4; i++)
		hash[i] = (u32)saddr[i];
	net_secret_mix6(secret, daddr, ports);
	md5_transform(hash, secret);
}

static u32 ports_word(__be16 sport, __be16 dport)
{
	return ((u32)sport << 16) + dport;
}

u32 secure_tcp_sequence_number(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport)
{
	u32 hash[4];

	secure_hash4(hash, saddr, daddr, ports_word(sport, dport));
	return seq_scale(hash[0]);
}
EXPORT_SYMBOL(secure_tcp_sequence_number);

u32 secure_tcpv6_sequence_number(const __be32 *saddr, const __be32 *daddr, __be16 sport,
				 __be16 dport)
{
	u32 hash[4];

	secure_hash6(hash, saddr, daddr, ports_word(sport, dport));
	return seq_scale(hash[0]);
}
EXPORT_SYMBOL(secure_tcpv6_sequence_number);

u32 secure_ipv4_port_ephemeral(__be32 saddr, __be32 daddr, __be16 dport)
{
	u32 hash[4];

	net_secret_init();
	secure_hash4(hash, saddr, daddr, dport ^ net_secret[14]);
	return hash[0];
}
EXPORT_SYMBOL(secure_ipv4_port_ephemeral);

u32 secure_ipv6_port_ephemeral(const __be32 *saddr, const __be32 *daddr, __be16 dport)
{
	u32 hash[4];

	secure_hash6(hash, saddr, daddr, dport);
	return hash[0];
}
EXPORT_SYMBOL(secure_ipv6_port_ephemeral);

/* 48 bits: the first two state words and the clock in nanoseconds. */
static u64 dccp_seq(const u32 *hash)
{
	u64 seq = hash[0] | (u64)hash[1] << 32;

	seq += ktime_to_ns(ktime_get_real());
	return seq & ((1ULL << 48) - 1);
}

u64 secure_dccp_sequence_number(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport)
{
	u32 hash[4];

	secure_hash4(hash, saddr, daddr, ports_word(sport, dport));
	return dccp_seq(hash);
}
EXPORT_SYMBOL(secure_dccp_sequence_number);

u64 secure_dccpv6_sequence_number(const __be32 *saddr, const __be32 *daddr, __be16 sport,
				  __be16 dport)
{
	u32 hash[4];

	secure_hash6(hash, saddr, daddr, ports_word(sport, dport));
	return dccp_seq(hash);
}
EXPORT_SYMBOL(secure_dccpv6_sequence_number);

KOVRA_END_DECLS
