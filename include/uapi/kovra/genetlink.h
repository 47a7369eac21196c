/* Generic netlink as user programs see it: the generic header and the
 * controller family's commands and attributes. */
#ifndef _UAPI_KOVRA_GENETLINK_H
#define _UAPI_KOVRA_GENETLINK_H

#include <kovra/netlink.h>

#define GENL_NAMSIZ	16

/* Follows the netlink header of every generic message. */
struct genlmsghdr {
	unsigned char cmd;
	unsigned char version;
	unsigned short reserved;
};
#define GENL_HDRLEN	NLMSG_ALIGN(sizeof(struct genlmsghdr))

/* Command flags as the controller reports them. */
#define GENL_ADMIN_PERM		0x01
#define GENL_CMD_CAP_DO		0x02
#define GENL_CMD_CAP_DUMP	0x04
#define GENL_CMD_CAP_HASPOL	0x08
#define GENL_UNS_ADMIN_PERM	0x10

#define GENL_MIN_ID	NLMSG_MIN_TYPE
#define GENL_MAX_ID	1023
#define GENL_ID_CTRL	NLMSG_MIN_TYPE

enum {
	CTRL_CMD_UNSPEC,
	CTRL_CMD_NEWFAMILY,
	CTRL_CMD_DELFAMILY,
	CTRL_CMD_GETFAMILY,
	CTRL_CMD_NEWOPS,
	CTRL_CMD_DELOPS,
	CTRL_CMD_GETOPS,
	CTRL_CMD_NEWMCAST_GRP,
	CTRL_CMD_DELMCAST_GRP,
	CTRL_CMD_GETMCAST_GRP,
};

enum {
	CTRL_ATTR_UNSPEC,
	CTRL_ATTR_FAMILY_ID,
	CTRL_ATTR_FAMILY_NAME,
	CTRL_ATTR_VERSION,
	CTRL_ATTR_HDRSIZE,
	CTRL_ATTR_MAXATTR,
	CTRL_ATTR_OPS,
	CTRL_ATTR_MCAST_GROUPS,
	__CTRL_ATTR_MAX,
};
#define CTRL_ATTR_MAX (__CTRL_ATTR_MAX - 1)

enum {
	CTRL_ATTR_OP_UNSPEC,
	CTRL_ATTR_OP_ID,
	CTRL_ATTR_OP_FLAGS,
};

enum {
	CTRL_ATTR_MCAST_GRP_UNSPEC,
	CTRL_ATTR_MCAST_GRP_NAME,
	CTRL_ATTR_MCAST_GRP_ID,
};

#endif
