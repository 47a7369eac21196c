/* The netlink fuzz target's stand-ins: a sending socket whose capped-ack
 * flag the input picks, and a unicast that hands each acknowledgement to
 * the target's check. */
#ifndef KOVRA_HOST_NETLINK_FUZZ_ENV_H
#define KOVRA_HOST_NETLINK_FUZZ_ENV_H

#include <kovra/netlink.h>

namespace kovra {
void nl_fuzz_reset(bool capped, void (*check)(struct sk_buff *skb, u32 portid, bool capped));
struct sock *nl_fuzz_sender(void);
} // namespace kovra

#endif
