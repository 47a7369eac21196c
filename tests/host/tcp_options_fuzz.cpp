/* libFuzzer target for the TCP option parsers: arbitrary bytes as a
 * header's option area (the first byte chooses SYN, the established mode
 * and the negotiated options), parsed as a SYN and as an established
 * segment, and searched for an MD5 signature.  Whatever they record must
 * point inside the header; AddressSanitizer catches any read beyond it,
 * the header sitting in a heap block of its exact size. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "tcp_options_host.h"

using namespace kovra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	uint8_t mode = data[0];
	std::vector<u8> opts(data + 1, data + 1 + (size - 1 < 40 ? size - 1 : 40));
	TcpHeaderBuf hdr(opts, mode & 1);
	struct sk_buff skb;
	struct tcp_options_received rx;
	struct tcp_fastopen_cookie foc;

	memset(&skb, 0, sizeof(skb));
	memset(&rx, 0, sizeof(rx));
	hdr.attach(&skb);
	rx.tstamp_ok = (mode >> 2) & 1;
	rx.sack_ok = (mode >> 3) & 1;
	rx.user_mss = (mode & 0x10) ? 536 : 0;
	foc.len = -1;
	foc.exp = false;
	tcp_parse_options(&skb, &rx, (mode >> 1) & 1, (mode & 0x20) ? &foc : nullptr);

	if (TCP_SKB_CB(&skb)->sacked && TCP_SKB_CB(&skb)->sacked + 10u > hdr.len)
		abort();
	if (rx.snd_wscale > 14)
		abort();
	if (foc.len > TCP_FASTOPEN_COOKIE_MAX || foc.len < -1 ||
	    (foc.len > 0 && foc.len < TCP_FASTOPEN_COOKIE_MIN))
		abort();

	const u8 *sig = tcp_parse_md5sig_option(hdr.th());
	if (sig && (sig < hdr.buf + sizeof(struct tcphdr) || sig + 16 > hdr.buf + hdr.len))
		abort();
	return 0;
}
