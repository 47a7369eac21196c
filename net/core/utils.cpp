/*
 * Network utilities: the warning rate limit, textual IPv4 and IPv6
 * addresses, and incremental transport-checksum updates (RFC 1624) for
 * protocols that rewrite an address or a port inside a packet.
 */
#include <kovra/net_utils.h>
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/jiffies.h>
#include <kovra/ratelimit.h>
#include <kovra/string.h>
#include <kovra/skbuff.h>
#include <kovra/checksum.h>

KOVRA_BEGIN_DECLS

DEFINE_RATELIMIT_STATE(net_ratelimit_state, 5 * HZ, 10);

int net_ratelimit(void)
{
	return ___ratelimit(&net_ratelimit_state, "net_ratelimit");
}
EXPORT_SYMBOL(net_ratelimit);

__be32 in_aton(const char *str)
{
	unsigned int l = 0, val;
	int i;

	for (i = 0; i < 4; i++) {
		l <<= 8;
		if (*str != '\0') {
			val = 0;
			while (*str != '\0' && *str != '.' && *str != '\n') {
				val *= 10;
				val += *str - '0';
				str++;
			}
			l |= val;
			if (*str != '\0')
				str++;
		}
	}
	return __builtin_bswap32(l);
}
EXPORT_SYMBOL(in_aton);

enum addr_char {
	ADDR_INVALID,
	ADDR_DELIM,
	ADDR_COLON,
	ADDR_DOT,
	ADDR_HEX,	/* a hexadecimal digit; value in *val */
};

static enum addr_char addr_classify(int c, int delim, int *val)
{
	if (c == delim || c == '\0')
		return ADDR_DELIM;
	if (c == ':')
		return ADDR_COLON;
	if (c == '.')
		return ADDR_DOT;
	if (c >= '0' && c <= '9') {
		*val = c - '0';
		return ADDR_HEX;
	}
	if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
		*val = (c | 0x20) - 'a' + 10;
		return ADDR_HEX;
	}
	return delim == -1 ? ADDR_DELIM : ADDR_INVALID;
}

static int addr_char_at(const char *src, int pos, int srclen)
{
	return pos >= srclen ? '\0' : (unsigned char)src[pos];
}

int in4_pton(const char *src, int srclen, u8 *dst, int delim, const char **end)
{
	unsigned int val = 0;
	int parts = 0, ndig = 0, pos = 0, ret = 0;
	u8 buf[4];

	if (srclen < 0)
		srclen = strlen(src);
	for (;;) {
		int v = 0;
		enum addr_char cls = addr_classify(addr_char_at(src, pos, srclen), delim, &v);

		if (cls == ADDR_INVALID)
			break;
		if (cls == ADDR_HEX) {
			if (v > 9)
				break;
			val = val * 10 + v;
			ndig++;
			if (val > 255)
				break;
			pos++;
			continue;
		}
		/* A dot, a colon or the end closes a part. */
		if (!ndig)
			break;
		buf[parts++] = val;
		val = 0;
		ndig = 0;
		if (cls != ADDR_DOT) {
			if (parts == 4) {
				memcpy(dst, buf, 4);
				ret = 1;
			}
			break;
		}
		if (parts == 4)
			break;
		pos++;
	}
	if (end)
		*end = src + pos;
	return ret;
}
EXPORT_SYMBOL(in4_pton);

int in6_pton(const char *src, int srclen, u8 *dst, int delim, const char **end)
{
	enum { START, LEAD_COLON, GROUP, AFTER_COLON, AFTER_DCOLON } state = START;
	int pos = 0, w = 0, dc = -1, group = 0, ndig = 0, group_start = 0, ret = 0;
	u8 buf[16];

	if (srclen < 0)
		srclen = strlen(src);
	for (;;) {
		int v = 0;
		enum addr_char cls = addr_classify(addr_char_at(src, pos, srclen), delim, &v);

		if (cls == ADDR_HEX && state != GROUP && state != LEAD_COLON) {
			group_start = pos;
			group = 0;
			ndig = 0;
			state = GROUP;
		}
		switch (state) {
		case START:
			if (cls != ADDR_COLON)
				goto out;
			state = LEAD_COLON;
			pos++;
			continue;
		case LEAD_COLON:
		case AFTER_COLON:
			/* A second colon: the one double colon. */
			if (cls != ADDR_COLON || dc >= 0)
				goto out;
			dc = w;
			state = AFTER_DCOLON;
			pos++;
			continue;
		case AFTER_DCOLON:
			if (cls != ADDR_DELIM)
				goto out;
			goto done;
		case GROUP:
			break;
		}

		if (cls == ADDR_HEX) {
			if (ndig == 4)
				goto out;
			group = group << 4 | v;
			ndig++;
			pos++;
			continue;
		}
		if (cls == ADDR_DOT) {
			const char *e;

			/* A dotted IPv4 tail supplies exactly the last 4 bytes. */
			if (dc >= 0 ? w > 12 : w != 12)
				goto out;
			if (!in4_pton(src + group_start, srclen - group_start, buf + w, delim, &e)) {
				pos = e - src;
				goto out;
			}
			w += 4;
			pos = e - src;
			goto done;
		}
		if (cls != ADDR_COLON && cls != ADDR_DELIM)
			goto out;
		if (w >= 16)
			goto out;
		buf[w++] = group >> 8;
		buf[w++] = group & 0xff;
		if (cls == ADDR_DELIM)
			goto done;
		state = AFTER_COLON;
		pos++;
	}

done:
	if (dc >= 0) {
		/* The double colon stands for at least one zero group. */
		if (w > 14)
			goto out;
		memmove(buf + 16 - (w - dc), buf + dc, w - dc);
		memset(buf + dc, 0, 16 - w);
	} else if (w != 16) {
		goto out;
	}
	memcpy(dst, buf, 16);
	ret = 1;
out:
	if (end)
		*end = src + pos;
	return ret;
}
EXPORT_SYMBOL(in6_pton);

/* The complemented old words followed by the new ones, len bytes. */
static void inet_proto_csum_replace_block(__sum16 *sum, struct sk_buff *skb, const __be32 *diff,
					  int len, bool pseudohdr)
{
	if (skb->ip_summed != CHECKSUM_PARTIAL) {
		*sum = csum_fold(csum_partial(diff, len, ~csum_unfold(*sum)));
		if (skb->ip_summed == CHECKSUM_COMPLETE && pseudohdr)
			skb->csum = ~csum_partial(diff, len, ~skb->csum);
	} else if (pseudohdr) {
		/* The field holds the pseudo-header sum the device completes. */
		*sum = ~csum_fold(csum_partial(diff, len, csum_unfold(*sum)));
	}
}

void inet_proto_csum_replace4(__sum16 *sum, struct sk_buff *skb, __be32 from, __be32 to,
			      bool pseudohdr)
{
	__be32 diff[] = { ~from, to };

	inet_proto_csum_replace_block(sum, skb, diff, sizeof(diff), pseudohdr);
}
EXPORT_SYMBOL(inet_proto_csum_replace4);

void inet_proto_csum_replace16(__sum16 *sum, struct sk_buff *skb, const __be32 *from,
			       const __be32 *to, bool pseudohdr)
{
	__be32 diff[] = { ~from[0], ~from[1], ~from[2], ~from[3], to[0], to[1], to[2], to[3] };

	inet_proto_csum_replace_block(sum, skb, diff, sizeof(diff), pseudohdr);
}
EXPORT_SYMBOL(inet_proto_csum_replace16);

void inet_proto_csum_replace_by_diff(__sum16 *sum, struct sk_buff *skb, __wsum diff,
				     bool pseudohdr)
{
	if (skb->ip_summed != CHECKSUM_PARTIAL) {
		*sum = csum_fold(csum_add(diff, ~csum_unfold(*sum)));
		if (skb->ip_summed == CHECKSUM_COMPLETE && pseudohdr)
			skb->csum = ~csum_add(diff, ~skb->csum);
	} else if (pseudohdr) {
		*sum = ~csum_fold(csum_add(diff, csum_unfold(*sum)));
	}
}
EXPORT_SYMBOL(inet_proto_csum_replace_by_diff);

KOVRA_END_DECLS
