/*
 * The PTP classifier: a classic filter program, built once at start-up,
 * that recognises Precision Time Protocol event messages over UDP/IPv4,
 * UDP/IPv6 and directly over Ethernet, untagged or with one 802.1Q tag.
 * It returns 0 for anything else, otherwise the transport bits with the
 * PTP version (the low nibble of the message's second byte).
 */
#include <kovra/ptp_classify.h>
#include <kovra/kernel.h>
#include <kovra/export.h>
#include <kovra/filter.h>
#include <kovra/init.h>
#include <kovra/skbuff.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

/* Classic operation codes. */
#define PTP_LDH_ABS	0x28	/* A = halfword at k */
#define PTP_LDB_ABS	0x30	/* A = byte at k */
#define PTP_LDH_IND	0x48	/* A = halfword at X + k */
#define PTP_LDXB_MSH	0xb1	/* X = 4 * (byte at k & 0xf) */
#define PTP_JEQ_K	0x15
#define PTP_JSET_K	0x45
#define PTP_AND_K	0x54
#define PTP_OR_K	0x44
#define PTP_RET_A	0x16
#define PTP_RET_K	0x06

#define S(code, k) { (code), 0, 0, (k) }
/* Falls through when A equals k, else skips jf instructions. */
#define JNE(k, jf) { PTP_JEQ_K, 0, (jf), (k) }
#define JSET(k, jt) { PTP_JSET_K, (jt), 0, (k) }

const struct sock_filter ptp_filter[66] = {
	S(PTP_LDH_ABS, 12),		/* Ethernet type */
	/* UDP over IPv4 */
	JNE(0x0800, 12),
	S(PTP_LDB_ABS, 23),		/* IP protocol */
	JNE(17, 9),
	S(PTP_LDH_ABS, 20),		/* no fragments */
	JSET(0x1fff, 7),
	S(PTP_LDXB_MSH, 14),		/* IP header length */
	S(PTP_LDH_IND, 16),		/* UDP destination port */
	JNE(PTP_EV_PORT, 4),
	S(PTP_LDH_IND, 22),		/* first halfword of the message */
	S(PTP_AND_K, PTP_CLASS_VMASK),
	S(PTP_OR_K, PTP_CLASS_IPV4),
	S(PTP_RET_A, 0),
	S(PTP_RET_K, PTP_CLASS_NONE),
	/* UDP over IPv6, no extension headers */
	JNE(0x86dd, 9),
	S(PTP_LDB_ABS, 20),
	JNE(17, 6),
	S(PTP_LDH_ABS, 56),
	JNE(PTP_EV_PORT, 4),
	S(PTP_LDH_ABS, 62),
	S(PTP_AND_K, PTP_CLASS_VMASK),
	S(PTP_OR_K, PTP_CLASS_IPV6),
	S(PTP_RET_A, 0),
	S(PTP_RET_K, PTP_CLASS_NONE),
	/* one 802.1Q tag */
	JNE(0x8100, 32),
	S(PTP_LDH_ABS, 16),		/* inner type */
	JNE(0x88f7, 7),
	S(PTP_LDB_ABS, 18),		/* event messages only */
	S(PTP_AND_K, 0x8),
	JNE(0, 35),
	S(PTP_LDH_ABS, 18),
	S(PTP_AND_K, PTP_CLASS_VMASK),
	S(PTP_OR_K, PTP_CLASS_VLAN | PTP_CLASS_L2),
	S(PTP_RET_A, 0),
	/* UDP over IPv4 over 802.1Q */
	JNE(0x0800, 12),
	S(PTP_LDB_ABS, 27),
	JNE(17, 9),
	S(PTP_LDH_ABS, 24),
	JSET(0x1fff, 7),
	S(PTP_LDXB_MSH, 18),
	S(PTP_LDH_IND, 20),
	JNE(PTP_EV_PORT, 4),
	S(PTP_LDH_IND, 26),
	S(PTP_AND_K, PTP_CLASS_VMASK),
	S(PTP_OR_K, PTP_CLASS_VLAN | PTP_CLASS_IPV4),
	S(PTP_RET_A, 0),
	S(PTP_RET_K, PTP_CLASS_NONE),
	/* UDP over IPv6 over 802.1Q */
	JNE(0x86dd, 8),
	S(PTP_LDB_ABS, 24),
	JNE(17, 6),
	S(PTP_LDH_ABS, 60),
	JNE(PTP_EV_PORT, 4),
	S(PTP_LDH_ABS, 66),
	S(PTP_AND_K, PTP_CLASS_VMASK),
	S(PTP_OR_K, PTP_CLASS_VLAN | PTP_CLASS_IPV6),
	S(PTP_RET_A, 0),
	S(PTP_RET_K, PTP_CLASS_NONE),
	/* PTP directly over Ethernet */
	JNE(0x88f7, 7),
	S(PTP_LDB_ABS, 14),
	S(PTP_AND_K, 0x8),
	JNE(0, 4),
	S(PTP_LDH_ABS, 14),
	S(PTP_AND_K, PTP_CLASS_VMASK),
	S(PTP_OR_K, PTP_CLASS_L2),
	S(PTP_RET_A, 0),
	S(PTP_RET_K, PTP_CLASS_NONE),
};

static struct bpf_prog *ptp_insns __read_mostly;

unsigned int ptp_classify_raw(const struct sk_buff *skb)
{
	return BPF_PROG_RUN(ptp_insns, skb);
}
EXPORT_SYMBOL(ptp_classify_raw);

void __init ptp_classifier_init(void)
{
	struct sock_fprog_kern ptp_prog = {
		.len = ARRAY_SIZE(ptp_filter),
		.filter = const_cast<struct sock_filter *>(ptp_filter),
	};

	if (bpf_prog_create(&ptp_insns, &ptp_prog))
		panic("ptp_classifier_init: cannot build the PTP filter program\n");
}

KOVRA_END_DECLS
