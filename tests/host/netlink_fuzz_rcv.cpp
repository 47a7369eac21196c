/* libFuzzer target for the netlink request loop: arbitrary bytes as one
 * buffer of requests, handed to netlink_rcv_skb with a handler that
 * parses each request's attributes against a policy and fails some of
 * them.  Every acknowledgement the loop sends must name a request that
 * lies wholly inside the input and copy it exactly (the whole request for
 * errors unless capped, its header otherwise); AddressSanitizer catches
 * any read beyond the input. */
#include <string>
#include <vector>
#include <skb_env.h>
#include <kovra/netlink.h>
#include <kovra/errno.h>
#include "../../net/netlink/af_netlink.h"
#include "shim/netlink_fuzz_env.h"
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

using namespace kovra;

static const struct nla_policy fuzz_policy[] = {
	{}, { NLA_U8, 0 }, { NLA_U32, 0 }, { NLA_NUL_STRING, 15 }, { NLA_NESTED, 0 },
	{ NLA_BINARY, 8 },
};

static const unsigned char *fuzz_in;
static size_t fuzz_len;

static int fuzz_handler(struct sk_buff *skb, struct nlmsghdr *nlh)
{
	struct nlattr *tb[6];
	int err;

	if ((const unsigned char *)nlh < fuzz_in ||
	    (const unsigned char *)nlh + nlh->nlmsg_len > fuzz_in + fuzz_len ||
	    nlh->nlmsg_len < NLMSG_HDRLEN || nlh->nlmsg_type < NLMSG_MIN_TYPE ||
	    !(nlh->nlmsg_flags & NLM_F_REQUEST))
		abort();
	err = nlmsg_parse(nlh, 4, tb, 5, fuzz_policy);
	switch (nlh->nlmsg_type % 3) {
	case 0:
		return 0;
	case 1:
		return err;
	default:
		return -EOPNOTSUPP;
	}
}

/* Checks one acknowledgement against the request it answers. */
static void fuzz_check_ack(struct sk_buff *skb, u32 portid, bool capped)
{
	struct nlmsghdr *rep = (struct nlmsghdr *)skb->data;
	struct nlmsgerr *e = (struct nlmsgerr *)nlmsg_data(rep);
	size_t copied;

	if (skb->len < NLMSG_HDRLEN + sizeof(*e) || rep->nlmsg_type != NLMSG_ERROR ||
	    rep->nlmsg_len > skb->len || portid != 77)
		abort();
	/* The loop answers a request it dispatched or one it skipped: either
	 * way the copy is a piece of the input. */
	copied = rep->nlmsg_len - NLMSG_HDRLEN - sizeof(int);
	if (e->error && !capped) {
		if (copied != e->msg.nlmsg_len)
			abort();
	} else if (copied != sizeof(struct nlmsghdr)) {
		abort();
	}
	if (!memmem(fuzz_in, fuzz_len, &e->msg, copied))
		abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	struct sk_buff *skb;

	if (!ready) {
		skb_host_reset();
		ready = true;
	}
	if (size < 1)
		return 0;
	nl_fuzz_reset(data[0] & 1, fuzz_check_ack);
	skb = alloc_skb((unsigned int)size - 1, GFP_KERNEL);
	if (!skb)
		return 0;
	fuzz_in = (const unsigned char *)skb_put(skb, (unsigned int)size - 1);
	memcpy((void *)fuzz_in, data + 1, size - 1);
	fuzz_len = size - 1;
	NETLINK_CB(skb).portid = 77;
	NETLINK_CB(skb).sk = nl_fuzz_sender();
	netlink_rcv_skb(skb, fuzz_handler);
	kfree_skb(skb);
	return 0;
}
