/* Metadata destinations: entries that only carry tunnel parameters for a
 * packet and are never used to send or receive it. */
#ifndef KOVRA_DST_METADATA_H
#define KOVRA_DST_METADATA_H

#include <kovra/dst.h>
#include <kovra/gfp.h>
#include <kovra/ip_tunnels.h>

struct metadata_dst {
	struct dst_entry dst;
	union {
		struct ip_tunnel_info tun_info;
	} u;
	/* options_len bytes of tunnel options follow. */
};

KOVRA_BEGIN_DECLS
/* The ops of every metadata entry: family 0, no operations. */
extern struct dst_ops md_dst_ops;

/* A zero-filled metadata entry with one reference, or null. */
struct metadata_dst *metadata_dst_alloc(u8 optslen, gfp_t flags);
/* One such entry for every possible CPU (per-CPU pointer), or null. */
struct metadata_dst *metadata_dst_alloc_percpu(u8 optslen, gfp_t flags);
void metadata_dst_free(struct metadata_dst *md_dst);
KOVRA_END_DECLS

#endif
