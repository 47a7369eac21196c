/* Software TSO for drivers that build each segment's headers
 * themselves: a cursor over the payload of a TCP super-packet. */
#ifndef KOVRA_TSO_H
#define KOVRA_TSO_H

#include <kovra/types.h>

struct sk_buff;

struct tso_t {
	int next_frag_idx;
	char *data;		/* next payload byte */
	size_t size;		/* left in the current piece */
	u16 ip_id;
	bool ipv6;
	u32 tcp_seq;
};

KOVRA_BEGIN_DECLS
int tso_count_descs(struct sk_buff *skb);
void tso_start(struct sk_buff *skb, struct tso_t *tso);
void tso_build_hdr(struct sk_buff *skb, char *hdr, struct tso_t *tso, int size, bool is_last);
void tso_build_data(struct sk_buff *skb, struct tso_t *tso, int size);
KOVRA_END_DECLS

#endif
