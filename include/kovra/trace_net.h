/* Trace events of the device layer's receive entry points. */
#ifndef KOVRA_TRACE_NET_H
#define KOVRA_TRACE_NET_H

#include <kovra/types.h>

struct sk_buff;

KOVRA_BEGIN_DECLS
void trace_napi_gro_receive_entry(const struct sk_buff *skb);
void trace_napi_gro_frags_entry(const struct sk_buff *skb);
KOVRA_END_DECLS

#endif
