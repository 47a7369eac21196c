/* Policy-rule messages of routing netlink (RTM_NEWRULE, RTM_DELRULE,
 * RTM_GETRULE): the message header, its flags, actions and attributes. */
#ifndef _UAPI_KOVRA_FIB_RULES_H
#define _UAPI_KOVRA_FIB_RULES_H

#include <stdint.h>

/* fib_rule_hdr.flags. */
#define RULE_FLAG_PERMANENT	0x00000001	/* cannot be deleted */
#define RULE_FLAG_INVERT	0x00000002	/* the match result is inverted */
#define RULE_FLAG_UNRESOLVED	0x00000004	/* a goto without a target */
#define RULE_FLAG_IIF_DETACHED	0x00000008	/* the named input device is absent */
#define RULE_FLAG_OIF_DETACHED	0x00000010	/* the named output device is absent */

struct fib_rule_hdr {
	uint8_t family;
	uint8_t dst_len;
	uint8_t src_len;
	uint8_t tos;
	uint8_t table;	/* the table id when it fits in 8 bits */
	uint8_t res1;
	uint8_t res2;
	uint8_t action;
	uint32_t flags;
};

enum {
	FRA_UNSPEC,
	FRA_DST,		/* family address */
	FRA_SRC,		/* family address */
	FRA_IIFNAME,		/* string */
	FRA_GOTO,		/* u32: target priority */
	FRA_UNUSED2,
	FRA_PRIORITY,		/* u32 */
	FRA_UNUSED3,
	FRA_UNUSED4,
	FRA_UNUSED5,
	FRA_FWMARK,		/* u32 */
	FRA_FLOW,		/* family use */
	FRA_TUN_ID,		/* big-endian u64 */
	FRA_SUPPRESS_IFGROUP,	/* u32 */
	FRA_SUPPRESS_PREFIXLEN,	/* u32 */
	FRA_TABLE,		/* u32 */
	FRA_FWMASK,		/* u32 */
	FRA_OIFNAME,		/* string */
	FRA_PAD,
	FRA_L3MDEV,		/* u8 */
	__FRA_MAX
};

#define FRA_MAX (__FRA_MAX - 1)

enum {
	FR_ACT_UNSPEC,
	FR_ACT_TO_TBL,		/* look up the table */
	FR_ACT_GOTO,		/* jump to another rule */
	FR_ACT_NOP,
	FR_ACT_RES3,
	FR_ACT_RES4,
	FR_ACT_BLACKHOLE,	/* drop silently */
	FR_ACT_UNREACHABLE,	/* drop with "unreachable" */
	FR_ACT_PROHIBIT,	/* drop with "prohibited" */
	__FR_ACT_MAX,
};

#define FR_ACT_MAX (__FR_ACT_MAX - 1)

#endif
