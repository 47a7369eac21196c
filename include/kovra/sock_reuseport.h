/* SO_REUSEPORT groups: sockets bound to the same address and port with
 * port reuse set share the incoming packets, one member per packet. */
#ifndef KOVRA_SOCK_REUSEPORT_H
#define KOVRA_SOCK_REUSEPORT_H

#include <kovra/types.h>
#include <kovra/rcupdate.h>

struct sock;
struct sk_buff;
struct bpf_prog;

/* One group; socks[0..num_socks) are the members in no particular order. */
struct sock_reuseport {
	struct rcu_head rcu;
	u16 max_socks;
	u16 num_socks;
	struct bpf_prog __rcu *prog;
	struct sock *socks[];
};

/* Capacity of a new group; groups double from there up to 32768. */
#define REUSEPORT_INIT_SOCKS 128

KOVRA_BEGIN_DECLS
/* 0 or -ENOMEM. */
int reuseport_alloc(struct sock *sk);
/* Adds sk to the group of sk2, making that group first if needed: 0 or
 * -ENOMEM. */
int reuseport_add_sock(struct sock *sk, struct sock *sk2);
/* Takes the socket out of its group. */
void reuseport_detach_sock(struct sock *sk);
/* Installs prog in the group of sk and returns the program it replaces,
 * which the caller frees after a grace period. */
struct bpf_prog *reuseport_attach_prog(struct sock *sk, struct bpf_prog *prog);
/* The member that takes a packet of flow hash, or null; the caller is an
 * RCU reader. */
struct sock *reuseport_select_sock(struct sock *sk, u32 hash, struct sk_buff *skb, int hdr_len);
KOVRA_END_DECLS

#endif
