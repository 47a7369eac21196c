/* Small services the whole network stack shares: the rate limit of
 * network warnings, parsers of textual link-layer, IPv4 and IPv6
 * addresses, and incremental checksum updates after a rewrite. */
#ifndef KOVRA_NET_UTILS_H
#define KOVRA_NET_UTILS_H

#include <kovra/types.h>
#include <asm/checksum.h>

struct sk_buff;
struct ratelimit_state;

KOVRA_BEGIN_DECLS
bool mac_pton(const char *s, u8 *mac);

/* 5 seconds, burst 10; net.core.message_cost and message_burst. */
extern struct ratelimit_state net_ratelimit_state;
/* Non-zero when a network warning may be printed now. */
int net_ratelimit(void);
#define net_crit_ratelimited(fmt, ...) do {		\
	if (net_ratelimit())				\
		pr_crit(fmt, ##__VA_ARGS__);		\
} while (0)
#define net_warn_ratelimited(fmt, ...) do {		\
	if (net_ratelimit())				\
		pr_warn(fmt, ##__VA_ARGS__);		\
} while (0)
#define net_info_ratelimited(fmt, ...) do {		\
	if (net_ratelimit())				\
		pr_info(fmt, ##__VA_ARGS__);		\
} while (0)

/* Trusted configuration text only: never fails, never validates. */
__be32 in_aton(const char *str);
/* srclen < 0: NUL-terminated; delim -1: any character that cannot
 * continue the address ends it.  1 with dst written, or 0; *end (if end
 * is not null) gets where parsing stopped. */
int in4_pton(const char *src, int srclen, u8 *dst, int delim, const char **end);
int in6_pton(const char *src, int srclen, u8 *dst, int delim, const char **end);

/* Update the transport checksum at sum (and the buffer's complete sum)
 * after a field changed; pseudohdr: the pseudo-header covers it too. */
void inet_proto_csum_replace4(__sum16 *sum, struct sk_buff *skb, __be32 from, __be32 to,
			      bool pseudohdr);
void inet_proto_csum_replace16(__sum16 *sum, struct sk_buff *skb, const __be32 *from,
			       const __be32 *to, bool pseudohdr);
void inet_proto_csum_replace_by_diff(__sum16 *sum, struct sk_buff *skb, __wsum diff,
				     bool pseudohdr);
KOVRA_END_DECLS

#endif
