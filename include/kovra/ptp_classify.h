/* Recognising Precision Time Protocol event messages for devices that
 * time-stamp them. */
#ifndef KOVRA_PTP_CLASSIFY_H
#define KOVRA_PTP_CLASSIFY_H

#include <kovra/types.h>

/* The low 4 bits are the PTP version. */
#define PTP_CLASS_NONE	0x00
#define PTP_CLASS_VMASK	0x0f
#define PTP_CLASS_IPV4	0x10
#define PTP_CLASS_IPV6	0x20
#define PTP_CLASS_L2	0x40
#define PTP_CLASS_VLAN	0x80
#define PTP_EV_PORT	319

struct sk_buff;
struct sock_filter;

KOVRA_BEGIN_DECLS
/* The classic filter program the classifier runs (66 instructions). */
extern const struct sock_filter ptp_filter[66];
void ptp_classifier_init(void);
/* The class of a frame whose data starts at the Ethernet header. */
unsigned int ptp_classify_raw(const struct sk_buff *skb);
KOVRA_END_DECLS

#endif
