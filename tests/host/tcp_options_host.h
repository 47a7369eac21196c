/* A TCP header with the given option bytes (padded with end-of-list to a
 * multiple of 4) in an exactly sized heap block, and a packet buffer that
 * points at it, for the option parsers. */
#ifndef KOVRA_TESTS_HOST_TCP_OPTIONS_HOST_H
#define KOVRA_TESTS_HOST_TCP_OPTIONS_HOST_H

#include <stdlib.h>
#include <string.h>
#include <vector>
#include <kovra/tcp.h>
#include <kovra/skbuff.h>

struct TcpHeaderBuf {
	unsigned char *buf;
	size_t len;

	TcpHeaderBuf(const std::vector<u8> &opts, bool syn)
	{
		size_t optlen = (opts.size() + 3) & ~(size_t)3;

		if (optlen > 40)
			optlen = 40;
		len = sizeof(struct tcphdr) + optlen;
		buf = (unsigned char *)calloc(1, len);
		if (!opts.empty())
			memcpy(buf + sizeof(struct tcphdr), opts.data(),
			       opts.size() < optlen ? opts.size() : optlen);
		th()->doff = (uint16_t)(len / 4);
		th()->syn = syn;
	}
	~TcpHeaderBuf() { free(buf); }
	TcpHeaderBuf(const TcpHeaderBuf &) = delete;
	TcpHeaderBuf &operator=(const TcpHeaderBuf &) = delete;

	struct tcphdr *th() const { return (struct tcphdr *)buf; }

	/* Only what the parser reads: the transport header and the cb. */
	void attach(struct sk_buff *skb) const
	{
		skb->head = buf;
		skb->data = buf;
		skb->transport_header = 0;
	}
};

#endif
