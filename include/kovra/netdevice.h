/* Network interfaces: the net_device record every protocol, driver and
 * user interface shares, its queues, the driver's operations, the
 * notifier events through which the rest of the system follows devices,
 * and the operations of the device layer on them. */
#ifndef KOVRA_NETDEVICE_H
#define KOVRA_NETDEVICE_H

#include <kovra/types.h>
#include <kovra/jump_label.h>
#include <kovra/rcupdate.h>
#include <kovra/percpu.h>
#include <kovra/list.h>
#include <kovra/rculist.h>
#include <kovra/spinlock_types.h>
#include <kovra/timer.h>
#include <kovra/hrtimer.h>
#include <kovra/netdev_features.h>
#include <kovra/byteorder.h>
#include <uapi/kovra/if_ether.h>
#include <kovra/smp.h>
#include <kovra/skbuff.h>
#include <kovra/device.h>
#include <kovra/kobject.h>
#include <kovra/dynamic_queue_limits.h>
#include <kovra/bitops.h>
#include <kovra/atomic.h>
#include <kovra/notifier.h>
#include <kovra/interrupt.h>
#include <kovra/rtnetlink.h>
#include <uapi/kovra/if.h>
#include <uapi/kovra/if_link.h>
#include <kovra/checksum.h>

#define IFALIASZ 256
#define MAX_ADDR_LEN 32
#define NETDEV_HASHBITS 8
#define NETDEV_HASHENTRIES (1 << NETDEV_HASHBITS)
#define NETDEV_ALIGN 32

struct sk_buff;
struct sock;
struct net;
struct Qdisc;
struct sockaddr;
struct ethtool_ops;
struct header_ops;
struct rtnl_link_ops;
struct neighbour;
struct neigh_parms;
struct ndmsg;
struct nf_hook_entry;
struct nlattr;
struct nlmsghdr;
struct netlink_callback;

/* Device features (offloads), one bit each. */
enum {
	NETIF_F_SG_BIT, NETIF_F_IP_CSUM_BIT, __UNUSED_NETIF_F_1, NETIF_F_HW_CSUM_BIT,
	NETIF_F_IPV6_CSUM_BIT, NETIF_F_HIGHDMA_BIT, NETIF_F_FRAGLIST_BIT,
	NETIF_F_HW_VLAN_CTAG_TX_BIT, NETIF_F_HW_VLAN_CTAG_RX_BIT, NETIF_F_HW_VLAN_CTAG_FILTER_BIT,
	NETIF_F_VLAN_CHALLENGED_BIT, NETIF_F_GSO_BIT, NETIF_F_LLTX_BIT, NETIF_F_NETNS_LOCAL_BIT,
	NETIF_F_GRO_BIT, NETIF_F_LRO_BIT,
	NETIF_F_TSO_BIT, NETIF_F_UFO_BIT, NETIF_F_GSO_ROBUST_BIT, NETIF_F_TSO_ECN_BIT,
	NETIF_F_TSO_MANGLEID_BIT, NETIF_F_TSO6_BIT, NETIF_F_FSO_BIT, NETIF_F_GSO_GRE_BIT,
	NETIF_F_GSO_GRE_CSUM_BIT, NETIF_F_GSO_IPXIP4_BIT, NETIF_F_GSO_IPXIP6_BIT,
	NETIF_F_GSO_UDP_TUNNEL_BIT, NETIF_F_GSO_UDP_TUNNEL_CSUM_BIT, NETIF_F_GSO_PARTIAL_BIT,
	NETIF_F_GSO_TUNNEL_REMCSUM_BIT, NETIF_F_GSO_SCTP_BIT,
	NETIF_F_FCOE_CRC_BIT, NETIF_F_SCTP_CRC_BIT, NETIF_F_FCOE_MTU_BIT, NETIF_F_NTUPLE_BIT,
	NETIF_F_RXHASH_BIT, NETIF_F_RXCSUM_BIT, NETIF_F_NOCACHE_COPY_BIT, NETIF_F_LOOPBACK_BIT,
	NETIF_F_RXFCS_BIT, NETIF_F_RXALL_BIT, NETIF_F_HW_VLAN_STAG_TX_BIT,
	NETIF_F_HW_VLAN_STAG_RX_BIT, NETIF_F_HW_VLAN_STAG_FILTER_BIT,
	NETIF_F_HW_L2FW_DOFFLOAD_BIT, NETIF_F_BUSY_POLL_BIT, NETIF_F_HW_TC_BIT,
	NETDEV_FEATURE_COUNT
};
static_assert(NETDEV_FEATURE_COUNT == 48);
#define __NETIF_F(name) (1ULL << NETIF_F_##name##_BIT)
#define NETIF_F_SG		__NETIF_F(SG)
#define NETIF_F_IP_CSUM		__NETIF_F(IP_CSUM)
#define NETIF_F_HW_CSUM		__NETIF_F(HW_CSUM)
#define NETIF_F_IPV6_CSUM	__NETIF_F(IPV6_CSUM)
#define NETIF_F_HIGHDMA		__NETIF_F(HIGHDMA)
#define NETIF_F_FRAGLIST	__NETIF_F(FRAGLIST)
#define NETIF_F_HW_VLAN_CTAG_TX	__NETIF_F(HW_VLAN_CTAG_TX)
#define NETIF_F_HW_VLAN_CTAG_RX	__NETIF_F(HW_VLAN_CTAG_RX)
#define NETIF_F_HW_VLAN_CTAG_FILTER __NETIF_F(HW_VLAN_CTAG_FILTER)
#define NETIF_F_HW_VLAN_STAG_TX	__NETIF_F(HW_VLAN_STAG_TX)
#define NETIF_F_HW_VLAN_STAG_FILTER __NETIF_F(HW_VLAN_STAG_FILTER)
#define NETIF_F_VLAN_CHALLENGED	__NETIF_F(VLAN_CHALLENGED)
#define NETIF_F_GSO		__NETIF_F(GSO)
#define NETIF_F_LLTX		__NETIF_F(LLTX)
#define NETIF_F_NETNS_LOCAL	__NETIF_F(NETNS_LOCAL)
#define NETIF_F_GRO		__NETIF_F(GRO)
#define NETIF_F_LRO		__NETIF_F(LRO)
#define NETIF_F_TSO		__NETIF_F(TSO)
#define NETIF_F_UFO		__NETIF_F(UFO)
#define NETIF_F_GSO_ROBUST	__NETIF_F(GSO_ROBUST)
#define NETIF_F_TSO_ECN		__NETIF_F(TSO_ECN)
#define NETIF_F_TSO_MANGLEID	__NETIF_F(TSO_MANGLEID)
#define NETIF_F_TSO6		__NETIF_F(TSO6)
#define NETIF_F_FSO		__NETIF_F(FSO)
#define NETIF_F_GSO_PARTIAL	__NETIF_F(GSO_PARTIAL)
#define NETIF_F_GSO_SCTP	__NETIF_F(GSO_SCTP)
#define NETIF_F_SCTP_CRC	__NETIF_F(SCTP_CRC)
#define NETIF_F_RXCSUM		__NETIF_F(RXCSUM)
#define NETIF_F_FCOE_CRC	__NETIF_F(FCOE_CRC)
#define NETIF_F_NOCACHE_COPY	__NETIF_F(NOCACHE_COPY)
#define NETIF_F_LOOPBACK	__NETIF_F(LOOPBACK)
#define NETIF_F_BUSY_POLL	__NETIF_F(BUSY_POLL)
#define NETIF_F_HW_TC		__NETIF_F(HW_TC)
#define NETIF_F_GSO_SHIFT	16
#define NETIF_F_GSO_MASK	0xffff0000ULL
/* Segmentation the stack can do in software. */
#define NETIF_F_GSO_SOFTWARE	0x803B0000ULL
#define NETIF_F_ALL_TSO		(NETIF_F_TSO | NETIF_F_TSO6 | NETIF_F_TSO_ECN | NETIF_F_TSO_MANGLEID)
#define NETIF_F_SOFT_FEATURES	(NETIF_F_GSO | NETIF_F_GRO)
static_assert(NETIF_F_SOFT_FEATURES == 0x4800);
/* Features an upper device may switch off on its lower devices. */
#define NETIF_F_UPPER_DISABLES	NETIF_F_LRO
/* Features of lower devices an upper one may take over, and those every
 * lower device must have. */
#define NETIF_F_ONE_FOR_ALL	0x803F047BULL
#define NETIF_F_ALL_FOR_ALL	(NETIF_F_NOCACHE_COPY | NETIF_F_FSO)

/* Private flags. */
enum netdev_priv_flags {
	IFF_802_1Q_VLAN = 0x1, IFF_EBRIDGE = 0x2, IFF_BONDING = 0x4, IFF_ISATAP = 0x8,
	IFF_WAN_HDLC = 0x10, IFF_XMIT_DST_RELEASE = 0x20, IFF_DONT_BRIDGE = 0x40,
	IFF_DISABLE_NETPOLL = 0x80, IFF_MACVLAN_PORT = 0x100, IFF_BRIDGE_PORT = 0x200,
	IFF_OVS_DATAPATH = 0x400, IFF_TX_SKB_SHARING = 0x800, IFF_UNICAST_FLT = 0x1000,
	IFF_TEAM_PORT = 0x2000, IFF_SUPP_NOFCS = 0x4000, IFF_LIVE_ADDR_CHANGE = 0x8000,
	IFF_MACVLAN = 0x10000, IFF_XMIT_DST_RELEASE_PERM = 0x20000, IFF_IPVLAN_MASTER = 0x40000,
	IFF_IPVLAN_SLAVE = 0x80000, IFF_L3MDEV_MASTER = 0x100000, IFF_NO_QUEUE = 0x200000,
	IFF_OPENVSWITCH = 0x400000, IFF_L3MDEV_SLAVE = 0x800000, IFF_TEAM = 0x1000000,
	IFF_RXFH_CONFIGURED = 0x2000000, IFF_PHONY_HEADROOM = 0x4000000, IFF_MACSEC = 0x8000000,
};

/* Device state bits. */
enum netdev_state_t {
	__LINK_STATE_START,
	__LINK_STATE_PRESENT,
	__LINK_STATE_NOCARRIER,
	__LINK_STATE_LINKWATCH_PENDING,
	__LINK_STATE_DORMANT,
};

/* Transmit queue state bits. */
enum netdev_queue_state_t {
	__QUEUE_STATE_DRV_XOFF,
	__QUEUE_STATE_STACK_XOFF,
	__QUEUE_STATE_FROZEN,
};

enum netdev_reg_state : u8 {
	NETREG_UNINITIALIZED = 0,
	NETREG_REGISTERED,
	NETREG_UNREGISTERING,
	NETREG_UNREGISTERED,
	NETREG_RELEASED,
	NETREG_DUMMY,
};

#define RTNL_LINK_INITIALIZED	0
#define RTNL_LINK_INITIALIZING	1

/* Name assignment types. */
#define NET_NAME_UNKNOWN	0
#define NET_NAME_ENUM		1
#define NET_NAME_PREDICTABLE	2
#define NET_NAME_USER		3
#define NET_NAME_RENAMED	4

/* Address assignment types. */
#define NET_ADDR_PERM		0
#define NET_ADDR_RANDOM		1
#define NET_ADDR_STOLEN		2
#define NET_ADDR_SET		3

/* Hardware address list entry types. */
#define NETDEV_HW_ADDR_T_LAN		1
#define NETDEV_HW_ADDR_T_SAN		2
#define NETDEV_HW_ADDR_T_SLAVE		3
#define NETDEV_HW_ADDR_T_UNICAST	4
#define NETDEV_HW_ADDR_T_MULTICAST	5

/* Transmit and driver results. */
#define NET_XMIT_SUCCESS	0x00
#define NET_XMIT_DROP		0x01
#define NET_XMIT_CN		0x02
#define NET_XMIT_MASK		0x0f
enum netdev_tx {
	__NETDEV_TX_MIN = -2147483647 - 1,
	NETDEV_TX_OK = 0x00,
	NETDEV_TX_BUSY = 0x10,
};
typedef enum netdev_tx netdev_tx_t;
static inline bool dev_xmit_complete(int rc)
{
	return rc < NET_XMIT_MASK;
}
#define NET_RX_SUCCESS	0
#define NET_RX_DROP	1

/* Notifier events. */
enum netdev_cmd {
	NETDEV_UP = 1, NETDEV_DOWN = 2, NETDEV_REBOOT = 3, NETDEV_CHANGE = 4,
	NETDEV_REGISTER = 5, NETDEV_UNREGISTER = 6, NETDEV_CHANGEMTU = 7,
	NETDEV_CHANGEADDR = 8, NETDEV_GOING_DOWN = 9, NETDEV_CHANGENAME = 10,
	NETDEV_FEAT_CHANGE = 11, NETDEV_BONDING_FAILOVER = 12, NETDEV_PRE_UP = 13,
	NETDEV_PRE_TYPE_CHANGE = 14, NETDEV_POST_TYPE_CHANGE = 15, NETDEV_POST_INIT = 16,
	NETDEV_UNREGISTER_FINAL = 17, NETDEV_RELEASE = 18, NETDEV_NOTIFY_PEERS = 19,
	NETDEV_JOIN = 20, NETDEV_CHANGEUPPER = 21, NETDEV_RESEND_IGMP = 22,
	NETDEV_PRECHANGEMTU = 23, NETDEV_CHANGEINFODATA = 24, NETDEV_BONDING_INFO = 25,
	NETDEV_PRECHANGEUPPER = 26, NETDEV_CHANGELOWERSTATE = 27, NETDEV_UDP_TUNNEL_PUSH_INFO = 28,
	NETDEV_UDP_TUNNEL_DROP_INFO = 29, NETDEV_CHANGE_TX_QUEUE_LEN = 30,
};

struct netdev_notifier_info {
	struct net_device *dev;
};

struct netdev_notifier_change_info {
	struct netdev_notifier_info info;
	unsigned int flags_changed;
};

struct netdev_notifier_changeupper_info {
	struct netdev_notifier_info info;
	struct net_device *upper_dev;
	bool master;
	bool linking;
	void *upper_info;
};

struct netdev_notifier_changelowerstate_info {
	struct netdev_notifier_info info;
	void *lower_state_info;
};

/* Bonding information passed with NETDEV_BONDING_INFO. */
struct ifslave {
	s32 slave_id;
	char slave_name[IFNAMSIZ];
	s8 link;
	s8 state;
	u32 link_failure_count;
};
struct ifbond {
	s32 bond_mode;
	s32 num_slaves;
	s32 miimon;
};
struct netdev_bonding_info {
	struct ifslave slave;
	struct ifbond master;
};
struct netdev_notifier_bonding_info {
	struct netdev_notifier_info info;
	struct netdev_bonding_info bonding_info;
};

static inline struct net_device *netdev_notifier_info_to_dev(const void *info)
{
	return ((const struct netdev_notifier_info *)info)->dev;
}

/* Legacy counters kept by drivers. */
struct net_device_stats {
	unsigned long rx_packets, tx_packets, rx_bytes, tx_bytes, rx_errors, tx_errors,
		rx_dropped, tx_dropped, multicast, collisions, rx_length_errors,
		rx_over_errors, rx_crc_errors, rx_frame_errors, rx_fifo_errors,
		rx_missed_errors, tx_aborted_errors, tx_carrier_errors, tx_fifo_errors,
		tx_heartbeat_errors, tx_window_errors, rx_compressed, tx_compressed;
};


/* One hardware address, reference counted. */
struct netdev_hw_addr {
	struct list_head list;
	unsigned char addr[MAX_ADDR_LEN];
	unsigned char type;
	bool global_use;
	int sync_cnt;
	int refcount;
	int synced;
	struct rcu_head rcu_head;
};

struct netdev_hw_addr_list {
	struct list_head list;
	int count;
};

#define netdev_hw_addr_list_count(l) ((l)->count)
#define netdev_hw_addr_list_empty(l) (netdev_hw_addr_list_count(l) == 0)
#define netdev_hw_addr_list_for_each(ha, l) list_for_each_entry(ha, &(l)->list, list)
#define netdev_uc_count(dev) netdev_hw_addr_list_count(&(dev)->uc)
#define netdev_uc_empty(dev) netdev_hw_addr_list_empty(&(dev)->uc)
#define netdev_mc_count(dev) netdev_hw_addr_list_count(&(dev)->mc)
#define netdev_mc_empty(dev) netdev_hw_addr_list_empty(&(dev)->mc)

/* One transmit queue. */
struct netdev_queue {
	struct net_device *dev;
	struct Qdisc __rcu *qdisc;
	struct Qdisc *qdisc_sleeping;
	struct kobject kobj;
	int numa_node;
	unsigned long tx_maxrate;
	unsigned long trans_timeout;
	spinlock_t _xmit_lock __aligned(64);
	int xmit_lock_owner;
	unsigned long trans_start;
	unsigned long state;
	struct dql dql __aligned(64);
} __aligned(64);

/* One receive queue. */
struct rps_map {
	unsigned int len;
	struct rcu_head rcu;
	u16 cpus[];
};
#define RPS_MAP_SIZE(_num) (sizeof(struct rps_map) + ((_num) * sizeof(u16)))

struct rps_dev_flow {
	u16 cpu;
	u16 filter;
	unsigned int last_qtail;
};

struct rps_dev_flow_table {
	unsigned int mask;
	struct rcu_head rcu;
	struct rps_dev_flow flows[];
};
#define RPS_DEV_FLOW_TABLE_SIZE(_num) (sizeof(struct rps_dev_flow_table) + \
	((_num) * sizeof(struct rps_dev_flow)))

struct netdev_rx_queue {
	struct rps_map __rcu *rps_map;
	struct rps_dev_flow_table __rcu *rps_flow_table;
	struct kobject kobj;
	struct net_device *dev;
};

struct netdev_tc_txq {
	u16 count;
	u16 offset;
};

struct netdev_phys_item_id {
	unsigned char id[MAX_ADDR_LEN];
	unsigned char id_len;
};

/* What ndo_xdp is asked: install a program, or report whether one is. */
enum xdp_netdev_command {
	XDP_SETUP_PROG,
	XDP_QUERY_PROG,
};
struct netdev_xdp {
	enum xdp_netdev_command command;
	union {
		void *prog;
		bool prog_attached;
	};
};

/* The driver's operations. */
struct net_device_ops {
	int (*ndo_init)(struct net_device *dev);
	void (*ndo_uninit)(struct net_device *dev);
	int (*ndo_open)(struct net_device *dev);
	int (*ndo_stop)(struct net_device *dev);
	netdev_tx_t (*ndo_start_xmit)(struct sk_buff *skb, struct net_device *dev);
	netdev_features_t (*ndo_features_check)(struct sk_buff *skb, struct net_device *dev,
						netdev_features_t features);
	u16 (*ndo_select_queue)(struct net_device *dev, struct sk_buff *skb, void *accel_priv,
				u16 (*fallback)(struct net_device *, struct sk_buff *));
	void (*ndo_change_rx_flags)(struct net_device *dev, int flags);
	void (*ndo_set_rx_mode)(struct net_device *dev);
	int (*ndo_set_mac_address)(struct net_device *dev, void *addr);
	int (*ndo_validate_addr)(struct net_device *dev);
	int (*ndo_do_ioctl)(struct net_device *dev, void *ifr, int cmd);
	int (*ndo_set_config)(struct net_device *dev, struct ifmap *map);
	int (*ndo_change_mtu)(struct net_device *dev, int new_mtu);
	int (*ndo_neigh_setup)(struct net_device *dev, struct neigh_parms *parms);
	void (*ndo_tx_timeout)(struct net_device *dev);
	struct rtnl_link_stats64 *(*ndo_get_stats64)(struct net_device *dev,
						     struct rtnl_link_stats64 *storage);
	bool (*ndo_has_offload_stats)(int attr_id);
	int (*ndo_get_offload_stats)(int attr_id, const struct net_device *dev, void *attr_data);
	struct net_device_stats *(*ndo_get_stats)(struct net_device *dev);
	int (*ndo_vlan_rx_add_vid)(struct net_device *dev, __be16 proto, u16 vid);
	int (*ndo_vlan_rx_kill_vid)(struct net_device *dev, __be16 proto, u16 vid);
	void (*ndo_poll_controller)(struct net_device *dev);
	int (*ndo_netpoll_setup)(struct net_device *dev, void *info);
	void (*ndo_netpoll_cleanup)(struct net_device *dev);
	int (*ndo_busy_poll)(void *napi);
	int (*ndo_set_vf_mac)(struct net_device *dev, int queue, u8 *mac);
	int (*ndo_set_vf_vlan)(struct net_device *dev, int vf, u16 vlan, u8 qos, __be16 proto);
	int (*ndo_set_vf_rate)(struct net_device *dev, int vf, int min_tx_rate, int max_tx_rate);
	int (*ndo_set_vf_spoofchk)(struct net_device *dev, int vf, bool setting);
	int (*ndo_set_vf_trust)(struct net_device *dev, int vf, bool setting);
	int (*ndo_get_vf_config)(struct net_device *dev, int vf, void *ivf);
	int (*ndo_set_vf_link_state)(struct net_device *dev, int vf, int link_state);
	int (*ndo_get_vf_stats)(struct net_device *dev, int vf, void *vf_stats);
	int (*ndo_set_vf_port)(struct net_device *dev, int vf, struct nlattr *port[]);
	int (*ndo_get_vf_port)(struct net_device *dev, int vf, struct sk_buff *skb);
	int (*ndo_set_vf_guid)(struct net_device *dev, int vf, u64 guid, int guid_type);
	int (*ndo_set_vf_rss_query_en)(struct net_device *dev, int vf, bool setting);
	int (*ndo_setup_tc)(struct net_device *dev, u32 handle, __be16 protocol, void *tc);
	int (*ndo_fcoe_enable)(struct net_device *dev);
	int (*ndo_fcoe_disable)(struct net_device *dev);
	int (*ndo_fcoe_ddp_setup)(struct net_device *dev, u16 xid, void *sgl, unsigned int sgc);
	int (*ndo_fcoe_ddp_done)(struct net_device *dev, u16 xid);
	int (*ndo_fcoe_ddp_target)(struct net_device *dev, u16 xid, void *sgl, unsigned int sgc);
	int (*ndo_fcoe_get_hbainfo)(struct net_device *dev, void *hbainfo);
	int (*ndo_fcoe_get_wwn)(struct net_device *dev, u64 *wwn, int type);
	int (*ndo_rx_flow_steer)(struct net_device *dev, const struct sk_buff *skb, u16 rxq_index,
				 u32 flow_id);
	int (*ndo_add_slave)(struct net_device *dev, struct net_device *slave_dev);
	int (*ndo_del_slave)(struct net_device *dev, struct net_device *slave_dev);
	netdev_features_t (*ndo_fix_features)(struct net_device *dev, netdev_features_t features);
	int (*ndo_set_features)(struct net_device *dev, netdev_features_t features);
	int (*ndo_neigh_construct)(struct net_device *dev, struct neighbour *n);
	void (*ndo_neigh_destroy)(struct net_device *dev, struct neighbour *n);
	int (*ndo_fdb_add)(struct ndmsg *ndm, struct nlattr *tb[], struct net_device *dev,
			   const unsigned char *addr,
			   u16 vid, u16 flags);
	int (*ndo_fdb_del)(struct ndmsg *ndm, struct nlattr *tb[], struct net_device *dev,
			   const unsigned char *addr,
			   u16 vid);
	int (*ndo_fdb_dump)(struct sk_buff *skb, struct netlink_callback *cb, struct net_device *dev,
			    struct net_device *filter_dev, int *idx);
	int (*ndo_bridge_setlink)(struct net_device *dev, struct nlmsghdr *nlh, u16 flags);
	int (*ndo_bridge_getlink)(struct sk_buff *skb, u32 pid, u32 seq, struct net_device *dev,
				  u32 filter_mask, int nlflags);
	int (*ndo_bridge_dellink)(struct net_device *dev, struct nlmsghdr *nlh, u16 flags);
	int (*ndo_change_carrier)(struct net_device *dev, bool new_carrier);
	int (*ndo_get_phys_port_id)(struct net_device *dev, struct netdev_phys_item_id *ppid);
	int (*ndo_get_phys_port_name)(struct net_device *dev, char *name, size_t len);
	void (*ndo_udp_tunnel_add)(struct net_device *dev, void *ti);
	void (*ndo_udp_tunnel_del)(struct net_device *dev, void *ti);
	void *(*ndo_dfwd_add_station)(struct net_device *pdev, struct net_device *dev);
	void (*ndo_dfwd_del_station)(struct net_device *pdev, void *priv);
	netdev_tx_t (*ndo_dfwd_start_xmit)(struct sk_buff *skb, struct net_device *dev, void *priv);
	int (*ndo_get_lock_subclass)(struct net_device *dev);
	int (*ndo_set_tx_maxrate)(struct net_device *dev, int queue_index, u32 maxrate);
	int (*ndo_get_iflink)(const struct net_device *dev);
	int (*ndo_change_proto_down)(struct net_device *dev, bool proto_down);
	int (*ndo_fill_metadata_dst)(struct net_device *dev, struct sk_buff *skb);
	void (*ndo_set_rx_headroom)(struct net_device *dev, int needed_headroom);
	int (*ndo_xdp)(struct net_device *dev, void *xdp);
};

/* What a device's receive handler did with a packet. */
enum rx_handler_result {
	RX_HANDLER_CONSUMED,
	RX_HANDLER_ANOTHER,
	RX_HANDLER_EXACT,
	RX_HANDLER_PASS,
};
typedef enum rx_handler_result rx_handler_result_t;
typedef rx_handler_result_t rx_handler_func_t(struct sk_buff **pskb);

struct net_device {
	char name[IFNAMSIZ];
	struct hlist_node name_hlist;
	char *ifalias;
	unsigned long mem_end;
	unsigned long mem_start;
	unsigned long base_addr;
	int irq;
	atomic_t carrier_changes;
	unsigned long state;
	struct list_head dev_list;
	struct list_head napi_list;
	struct list_head unreg_list;
	struct list_head close_list;
	struct list_head ptype_all;
	struct list_head ptype_specific;
	struct {
		struct list_head upper;
		struct list_head lower;
	} adj_list;
	struct {
		struct list_head upper;
		struct list_head lower;
	} all_adj_list;
	netdev_features_t features;
	netdev_features_t hw_features;
	netdev_features_t wanted_features;
	netdev_features_t vlan_features;
	netdev_features_t hw_enc_features;
	netdev_features_t mpls_features;
	netdev_features_t gso_partial_features;
	int ifindex;
	int group;
	struct net_device_stats stats;
	atomic_long_t rx_dropped;
	atomic_long_t tx_dropped;
	atomic_long_t rx_nohandler;
	const void *wireless_handlers;
	void *wireless_data;
	const struct net_device_ops *netdev_ops;
	const struct ethtool_ops *ethtool_ops;
	const void *l3mdev_ops;
	const void *ndisc_ops;
	const struct header_ops *header_ops;
	unsigned int flags;
	unsigned int priv_flags;
	unsigned short gflags;
	unsigned short padded;
	unsigned char operstate;
	unsigned char link_mode;
	unsigned char if_port;
	unsigned char dma;
	unsigned int mtu;
	unsigned short type;
	unsigned short hard_header_len;
	unsigned short needed_headroom;
	unsigned short needed_tailroom;
	unsigned char perm_addr[MAX_ADDR_LEN];
	unsigned char addr_assign_type;
	unsigned char addr_len;
	unsigned short neigh_priv_len;
	unsigned short dev_id;
	unsigned short dev_port;
	spinlock_t addr_list_lock;
	unsigned char name_assign_type;
	bool uc_promisc;
	struct netdev_hw_addr_list uc;
	struct netdev_hw_addr_list mc;
	struct netdev_hw_addr_list dev_addrs;
	struct kset *queues_kset;
	unsigned int promiscuity;
	unsigned int allmulti;
	void *vlan_info;
	void *tipc_ptr;
	void *atalk_ptr;
	void *ip_ptr;
	void *dn_ptr;
	void *ip6_ptr;
	void *ax25_ptr;
	void *ieee80211_ptr;
	void *ieee802154_ptr;
	void *mpls_ptr;
	unsigned long last_rx;
	unsigned char *dev_addr;
	struct netdev_rx_queue *_rx;
	unsigned int num_rx_queues;
	unsigned int real_num_rx_queues;
	unsigned long gro_flush_timeout;
	rx_handler_func_t __rcu *rx_handler;
	void *rx_handler_data;
	void *ingress_cl_list;
	struct netdev_queue __rcu *ingress_queue;
	struct nf_hook_entry __rcu *nf_hooks_ingress;
	unsigned char broadcast[MAX_ADDR_LEN];
	void *rx_cpu_rmap;
	struct hlist_node index_hlist;
	struct netdev_queue *_tx;
	unsigned int num_tx_queues;
	unsigned int real_num_tx_queues;
	struct Qdisc *qdisc;
	struct hlist_head qdisc_hash[16];
	unsigned long tx_queue_len;
	spinlock_t tx_global_lock;
	int watchdog_timeo;
	struct xps_dev_maps __rcu *xps_maps;
	void *egress_cl_list;
	struct timer_list watchdog_timer;
	int *pcpu_refcnt;
	struct list_head todo_list;
	struct list_head link_watch_list;
	enum netdev_reg_state reg_state;
	bool dismantle;
	u16 rtnl_link_state;
	void (*destructor)(struct net_device *dev);
	void *npinfo;
	struct net *nd_net;
	union {
		void *ml_priv;
		void *lstats;
		void *tstats;
		void *dstats;
		void *vstats;
	};
	void *garp_port;
	void *mrp_port;
	struct device dev;
	const struct attribute_group *sysfs_groups[4];
	const struct attribute_group *sysfs_rx_queue_group;
	const struct rtnl_link_ops *rtnl_link_ops;
	unsigned int gso_max_size;
	u16 gso_max_segs;
	const void *dcbnl_ops;
	u8 num_tc;
	struct netdev_tc_txq tc_to_txq[16];
	u8 prio_tc_map[16];
	unsigned int fcoe_ddp_xid;
	void *priomap;
	void *phydev;
	void *qdisc_tx_busylock;
	void *qdisc_running_key;
	bool proto_down;
} __aligned(NETDEV_ALIGN);
static_assert(sizeof(struct net_device) % NETDEV_ALIGN == 0);

#define to_net_dev(d) container_of(d, struct net_device, dev)
#define SET_NETDEV_DEV(net, pdev) ((net)->dev.parent = (pdev))

KOVRA_BEGIN_DECLS
static inline void *netdev_priv(const struct net_device *dev)
{
	return (char *)dev + ALIGN(sizeof(struct net_device), NETDEV_ALIGN);
}

static inline struct net *dev_net(const struct net_device *dev)
{
	return dev->nd_net;
}

static inline void dev_net_set(struct net_device *dev, struct net *net)
{
	dev->nd_net = net;
}

static inline struct netdev_queue *netdev_get_tx_queue(const struct net_device *dev,
						       unsigned int index)
{
	return &dev->_tx[index];
}

static inline bool netif_running(const struct net_device *dev)
{
	return test_bit(__LINK_STATE_START, &dev->state);
}

static inline bool netif_device_present(const struct net_device *dev)
{
	return test_bit(__LINK_STATE_PRESENT, &dev->state);
}

static inline bool netif_carrier_ok(const struct net_device *dev)
{
	return !test_bit(__LINK_STATE_NOCARRIER, &dev->state);
}

static inline bool netif_dormant(const struct net_device *dev)
{
	return test_bit(__LINK_STATE_DORMANT, &dev->state);
}

static inline bool netif_oper_up(const struct net_device *dev)
{
	return dev->operstate == IF_OPER_UP || dev->operstate == IF_OPER_UNKNOWN;
}

static inline bool netif_xmit_stopped(const struct netdev_queue *txq)
{
	return txq->state & ((1UL << __QUEUE_STATE_DRV_XOFF) | (1UL << __QUEUE_STATE_STACK_XOFF));
}

static inline bool netif_xmit_frozen_or_stopped(const struct netdev_queue *txq)
{
	return txq->state & ((1UL << __QUEUE_STATE_DRV_XOFF) | (1UL << __QUEUE_STATE_STACK_XOFF) |
			     (1UL << __QUEUE_STATE_FROZEN));
}

static inline void netif_tx_stop_queue(struct netdev_queue *txq)
{
	set_bit(__QUEUE_STATE_DRV_XOFF, &txq->state);
}

static inline void netif_tx_start_queue(struct netdev_queue *txq)
{
	clear_bit(__QUEUE_STATE_DRV_XOFF, &txq->state);
}

static inline bool netif_is_bond_master(const struct net_device *dev)
{
	return (dev->flags & IFF_MASTER) && (dev->priv_flags & IFF_BONDING);
}

static inline bool netif_is_lag_port(const struct net_device *dev)
{
	return dev->priv_flags & (IFF_BONDING | IFF_TEAM_PORT);
}

/* Intersects two feature sets; one side's HW_CSUM stands for IP_CSUM and
 * IPV6_CSUM too. */
static inline netdev_features_t netdev_intersect_features(netdev_features_t f1,
							  netdev_features_t f2)
{
	if ((f1 ^ f2) & NETIF_F_HW_CSUM) {
		if (f1 & NETIF_F_HW_CSUM)
			f1 |= NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM;
		else
			f2 |= NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM;
	}
	return f1 & f2;
}

static inline bool skb_gso_ok(struct sk_buff *skb, netdev_features_t features)
{
	netdev_features_t feature = (netdev_features_t)skb_shinfo(skb)->gso_type << NETIF_F_GSO_SHIFT;

	return (features & feature) == feature &&
	       (!skb_has_frag_list(skb) || (features & NETIF_F_FRAGLIST));
}

/* Stamps trans_start when the queue lock has an owner. */
static inline void txq_trans_update(struct netdev_queue *txq)
{
	if (txq->xmit_lock_owner != -1)
		txq->trans_start = jiffies;
}

static inline void __netif_tx_lock(struct netdev_queue *txq, int cpu) __acquires(&txq->_xmit_lock)
{
	spin_lock(&txq->_xmit_lock);
	txq->xmit_lock_owner = cpu;
}

static inline void __netif_tx_unlock(struct netdev_queue *txq) __releases(&txq->_xmit_lock)
{
	txq->xmit_lock_owner = -1;
	spin_unlock(&txq->_xmit_lock);
}

/* The queue lock around the driver call, unless the driver locks itself. */
#define HARD_TX_LOCK(dev, txq, cpu) do {		\
	if (!((dev)->features & NETIF_F_LLTX))		\
		__netif_tx_lock(txq, cpu);		\
} while (0)
#define HARD_TX_UNLOCK(dev, txq) do {			\
	if (!((dev)->features & NETIF_F_LLTX))		\
		__netif_tx_unlock(txq);			\
} while (0)

static inline bool netif_is_macvlan_port(const struct net_device *dev)
{
	return dev->priv_flags & IFF_MACVLAN_PORT;
}

static inline bool netif_is_bridge_port(const struct net_device *dev)
{
	return dev->priv_flags & IFF_BRIDGE_PORT;
}

static inline bool is_vlan_dev(const struct net_device *dev)
{
	return dev->priv_flags & IFF_802_1Q_VLAN;
}

/* The per-CPU reference count: cheap on hot paths, summed only while a
 * device is being unregistered. */
static inline void dev_hold(struct net_device *dev)
{
	this_cpu_inc(*dev->pcpu_refcnt);
}

static inline void dev_put(struct net_device *dev)
{
	this_cpu_dec(*dev->pcpu_refcnt);
}

KOVRA_END_DECLS

/* A NAPI polling context and the interface it receives for. */
enum {
	NAPI_STATE_SCHED,
	NAPI_STATE_DISABLE,
	NAPI_STATE_NPSVC,
	NAPI_STATE_HASHED,
	NAPI_STATE_NO_BUSY_POLL,
};

struct napi_struct {
	struct list_head poll_list;
	unsigned long state;
	int weight;
	unsigned int gro_count;
	int (*poll)(struct napi_struct *napi, int budget);
	spinlock_t poll_lock;
	int poll_owner;
	struct net_device *dev;
	struct sk_buff *gro_list;	/* held packets, newest first */
	struct sk_buff *skb;		/* the frags packet being built */
	struct hrtimer timer;
	struct list_head dev_list;
	struct hlist_node napi_hash_node;
	unsigned int napi_id;
};

/* One receive handler or tap (type ETH_P_ALL, 0x0003 in network order). */
struct packet_type {
	__be16 type;
	struct net_device *dev;
	int (*func)(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt,
		    struct net_device *orig_dev);
	bool (*id_match)(struct packet_type *pt, struct sock *sk);
	void *af_packet_priv;
	struct list_head list;
};
#define PTYPE_HASH_SIZE 16
#define PTYPE_HASH_MASK (PTYPE_HASH_SIZE - 1)

/* Per-protocol segmentation and GRO callbacks. */
struct offload_callbacks {
	struct sk_buff *(*gso_segment)(struct sk_buff *skb, netdev_features_t features);
	struct sk_buff **(*gro_receive)(struct sk_buff **head, struct sk_buff *skb);
	int (*gro_complete)(struct sk_buff *skb, int nhoff);
};

struct packet_offload {
	__be16 type;
	u16 priority;		/* lower first */
	struct offload_callbacks callbacks;
	struct list_head list;
};

/* The GRO control block, kept in a packet's cb while GRO holds or
 * parses it. */
struct napi_gro_cb {
	void *frag0;
	unsigned int frag0_len;
	int data_offset;
	u16 flush;
	u16 flush_id;
	u16 count;
	u16 gro_remcsum_start;
	unsigned long age;
	u16 proto;
	u8 same_flow : 1;
	u8 encap_mark : 1;
	u8 csum_valid : 1;
	u8 csum_cnt : 3;
	u8 free : 2;
	u8 is_ipv6 : 1;
	u8 is_fou : 1;
	u8 is_atomic : 1;
	u8 recursion_counter : 4;
	__wsum csum;
	struct sk_buff *last;
};
static_assert(sizeof(struct napi_gro_cb) == 48);
static_assert(__builtin_offsetof(struct napi_gro_cb, age) == 24);
static_assert(__builtin_offsetof(struct napi_gro_cb, last) == 40);
/* Needs <kovra/skbuff.h>. */
#define NAPI_GRO_CB(skb) ((struct napi_gro_cb *)(skb)->cb)
#define NAPI_GRO_FREE 1
#define NAPI_GRO_FREE_STOLEN_HEAD 2
#define MAX_GRO_SKBS 8
/* Header room of a frags packet. */
#define GRO_MAX_HEAD 304

KOVRA_BEGIN_DECLS
/* Where GRO parsing of a held or arriving packet stands. */
static inline unsigned int skb_gro_offset(const struct sk_buff *skb)
{
	return NAPI_GRO_CB(skb)->data_offset;
}

static inline unsigned int skb_gro_len(const struct sk_buff *skb)
{
	return skb->len - NAPI_GRO_CB(skb)->data_offset;
}

static inline void skb_gro_pull(struct sk_buff *skb, unsigned int len)
{
	NAPI_GRO_CB(skb)->data_offset += len;
}

/* Headers straight from the first page fragment of a frags packet. */
static inline void *skb_gro_header_fast(struct sk_buff *skb, unsigned int offset)
{
	return (u8 *)NAPI_GRO_CB(skb)->frag0 + offset;
}

static inline bool skb_gro_header_hard(struct sk_buff *skb, unsigned int hlen)
{
	return NAPI_GRO_CB(skb)->frag0_len < hlen;
}

/* The slow way: pull the headers into the linear area, which makes the
 * fast pointer stale. */
static inline void *skb_gro_header_slow(struct sk_buff *skb, unsigned int hlen,
					unsigned int offset)
{
	if (!pskb_may_pull(skb, hlen))
		return nullptr;
	NAPI_GRO_CB(skb)->frag0 = nullptr;
	NAPI_GRO_CB(skb)->frag0_len = 0;
	return skb->data + offset;
}

/* Takes pulled header bytes out of a checksum that covered them. */
static inline void skb_gro_postpull_rcsum(struct sk_buff *skb, const void *start,
					  unsigned int len)
{
	if (NAPI_GRO_CB(skb)->csum_valid)
		NAPI_GRO_CB(skb)->csum = csum_sub(NAPI_GRO_CB(skb)->csum,
						  csum_partial(start, len, 0));
}

/* Nested encapsulations share a 4-bit counter; the fifteenth level is
 * flushed rather than parsed further. */
#define GRO_RECURSION_LIMIT 15
static inline struct sk_buff **call_gro_receive(struct sk_buff **(*cb)(struct sk_buff **,
									 struct sk_buff *),
						struct sk_buff **head, struct sk_buff *skb)
{
	if (unlikely(++NAPI_GRO_CB(skb)->recursion_counter == GRO_RECURSION_LIMIT)) {
		NAPI_GRO_CB(skb)->flush |= 1;
		return nullptr;
	}
	return cb(head, skb);
}
KOVRA_END_DECLS

enum gro_result {
	GRO_MERGED,
	GRO_MERGED_FREE,
	GRO_HELD,
	GRO_NORMAL,
	GRO_DROP,
};
typedef enum gro_result gro_result_t;

/* Link-layer header operations of a device. */
struct hh_cache;
struct header_ops {
	int (*create)(struct sk_buff *skb, struct net_device *dev, unsigned short type,
		      const void *daddr, const void *saddr, unsigned int len);
	int (*parse)(const struct sk_buff *skb, unsigned char *haddr);
	int (*cache)(const struct neighbour *neigh, struct hh_cache *hh, __be16 type);
	void (*cache_update)(struct hh_cache *hh, const struct net_device *dev,
			     const unsigned char *haddr);
	bool (*validate)(const char *ll_header, unsigned int len);
};

enum skb_free_reason {
	SKB_REASON_CONSUMED,
	SKB_REASON_DROPPED,
};

/* Why a packet on the completion queue was released (traced only). */
struct dev_kfree_skb_cb {
	enum skb_free_reason reason;
};

static inline struct dev_kfree_skb_cb *get_kfree_skb_cb(const struct sk_buff *skb)
{
	return (struct dev_kfree_skb_cb *)skb->cb;
}

#define NETDEV_RSS_KEY_LEN 52
#define RPS_NO_CPU 0xffff

/* The socket flow table of receive flow steering: 64-byte header. */
struct rps_sock_flow_table {
	u32 mask;		/* entries - 1 */
	u32 __pad[15];
	u32 ents[];		/* RPS_NO_CPU: no CPU */
};
/* One CPU's flow-limit table: the history and num_buckets buckets. */
#define FLOW_LIMIT_HISTORY 128
struct sd_flow_limit {
	u64 count;
	u32 num_buckets;
	u32 history_head;
	u16 history[FLOW_LIMIT_HISTORY];
	u8 buckets[];
};

/* The per-CPU receive and transmit queues.  input_queue_head is written by
 * its CPU and read by CPUs steering flows; what other CPUs write when
 * they queue packets here starts the next line. */
struct softnet_data {
	struct list_head poll_list;
	struct sk_buff_head process_queue;
	unsigned int processed;
	unsigned int time_squeeze;
	unsigned int received_rps;
	struct softnet_data *rps_ipi_list;
	struct sd_flow_limit __rcu *flow_limit;
	struct Qdisc *output_queue;
	struct Qdisc **output_queue_tailp;
	struct sk_buff *completion_queue;
	unsigned int input_queue_head __aligned(64);
	struct call_single_data csd __aligned(64);
	struct softnet_data *rps_ipi_next;
	unsigned int cpu;
	unsigned int input_queue_tail;
	unsigned int dropped;
	struct sk_buff_head input_pkt_queue;
	struct napi_struct backlog;
};

#define RPS_SOCK_FLOW_TABLE_SIZE(_num) (sizeof(struct rps_sock_flow_table) + ((_num) * sizeof(u32)))

#define XMIT_RECURSION_LIMIT 10
#define TC_BITMASK 15
/* The checksum features: IP_CSUM, HW_CSUM and IPV6_CSUM. */
#define NETIF_F_CSUM_MASK (NETIF_F_IP_CSUM | NETIF_F_HW_CSUM | NETIF_F_IPV6_CSUM)
static_assert(NETIF_F_CSUM_MASK == 0x1a);

/* Transmit packet steering: one map per device, one queue list per CPU. */
struct xps_map {
	unsigned int len;
	unsigned int alloc_len;
	struct rcu_head rcu;
	u16 queues[];
};
#define XPS_MAP_SIZE(_num) (sizeof(struct xps_map) + ((_num) * sizeof(u16)))
/* The first map fills one 64-byte line. */
#define XPS_MIN_MAP_ALLOC ((64 - sizeof(struct xps_map)) / sizeof(u16))
static_assert(XPS_MIN_MAP_ALLOC == 20);

struct xps_dev_maps {
	struct rcu_head rcu;
	struct xps_map __rcu *cpu_map[];
};
#define XPS_DEV_MAPS_SIZE(_n) (sizeof(struct xps_dev_maps) + (_n) * sizeof(struct xps_map *))

#define NAPI_POLL_WEIGHT 64
#define BUSY_POLL_BUDGET 8
/* ndo_busy_poll's permanent failure. */
#define LL_FLUSH_FAILED -1

/* Boot-time settings of old interfaces. */
#define NETDEV_BOOT_SETUP_MAX 8
struct netdev_boot_setup {
	char name[IFNAMSIZ];
	struct ifmap map;
};

/* Iterators over a namespace's devices. */
#define for_each_netdev(net, d) list_for_each_entry(d, &(net)->dev_base_head, dev_list)
#define for_each_netdev_safe(net, d, n) list_for_each_entry_safe(d, n, &(net)->dev_base_head, dev_list)
#define for_each_netdev_rcu(net, d) list_for_each_entry_rcu(d, &(net)->dev_base_head, dev_list)
#define for_each_netdev_continue(net, d) list_for_each_entry_continue(d, &(net)->dev_base_head, dev_list)

KOVRA_BEGIN_DECLS
DECLARE_PER_CPU(struct softnet_data, softnet_data);

/* net/core/napi.cpp: NAPI, the per-CPU queues and the receive softirq. */
void netif_napi_add(struct net_device *dev, struct napi_struct *napi,
		    int (*poll)(struct napi_struct *, int), int weight);
void netif_napi_del(struct napi_struct *napi);
void napi_hash_add(struct napi_struct *napi);
bool napi_hash_del(struct napi_struct *napi);
void napi_schedule_on(struct softnet_data *sd, struct napi_struct *napi);
void __napi_schedule(struct napi_struct *n);
void __napi_schedule_irqoff(struct napi_struct *n);
void __napi_complete(struct napi_struct *n);
void napi_complete_done(struct napi_struct *n, int work_done);
void napi_disable(struct napi_struct *n);
bool sk_busy_loop(struct sock *sk, int nonblock);
void net_rx_action(struct softirq_action *h);
int process_backlog(struct napi_struct *napi, int quota);
void rps_trigger_softirq(void *data);
int dev_cpu_callback(struct notifier_block *nfb, unsigned long action, void *ocpu);
/* The per-CPU queues and both network softirqs, at start-up. */
void softnet_init(void);

static inline bool napi_disable_pending(struct napi_struct *n)
{
	return test_bit(NAPI_STATE_DISABLE, &n->state);
}

/* True when no disable is pending and this call took the context. */
static inline bool napi_schedule_prep(struct napi_struct *n)
{
	return !napi_disable_pending(n) && !test_and_set_bit(NAPI_STATE_SCHED, &n->state);
}

static inline void napi_schedule(struct napi_struct *n)
{
	if (napi_schedule_prep(n))
		__napi_schedule(n);
}

static inline void napi_complete(struct napi_struct *n)
{
	napi_complete_done(n, 0);
}

static inline void napi_enable(struct napi_struct *n)
{
	BUG_ON(!test_bit(NAPI_STATE_SCHED, &n->state));
	smp_mb__before_atomic();
	clear_bit(NAPI_STATE_SCHED, &n->state);
	clear_bit(NAPI_STATE_NPSVC, &n->state);
}

static inline void input_queue_head_incr(struct softnet_data *sd)
{
	sd->input_queue_head++;
}

/* net/core/dev_rx.cpp: the receive path. */
#define PTYPE_HASH_SIZE 16
#define PTYPE_HASH_MASK (PTYPE_HASH_SIZE - 1)
extern struct list_head ptype_base[PTYPE_HASH_SIZE];
extern struct list_head ptype_all;
extern struct static_key ingress_needed;
void dev_add_pack(struct packet_type *pt);
void __dev_remove_pack(struct packet_type *pt);
void dev_remove_pack(struct packet_type *pt);
bool netdev_is_rx_handler_busy(struct net_device *dev);
int netdev_rx_handler_register(struct net_device *dev, rx_handler_func_t *rx_handler,
			       void *rx_handler_data);
void netdev_rx_handler_unregister(struct net_device *dev);
int get_rps_cpu(struct net_device *dev, struct sk_buff *skb, struct rps_dev_flow **rflowp);
bool rps_may_expire_flow(struct net_device *dev, u16 rxq_index, u32 flow_id, u16 filter_id);
int enqueue_to_backlog(struct sk_buff *skb, int cpu, unsigned int *qtail);
int netif_rx(struct sk_buff *skb);
int netif_rx_ni(struct sk_buff *skb);
int netif_receive_skb(struct sk_buff *skb);
int netif_receive_skb_internal(struct sk_buff *skb);
int __netif_receive_skb(struct sk_buff *skb);
int netif_get_num_default_rss_queues(void);
/* Whether receive time stamps are wanted now. */
bool netstamp_wanted(void);

/* Depth of nested direct transmissions on this CPU. */
DECLARE_PER_CPU(int, xmit_recursion);
extern int weight_p;
extern int netdev_max_backlog;
extern int netdev_tstamp_prequeue;
extern int netdev_budget;
extern int netdev_flow_limit_table_len;
extern u8 netdev_rss_key[NETDEV_RSS_KEY_LEN];
extern struct rps_sock_flow_table __rcu *rps_sock_flow_table;
extern u32 rps_cpu_mask;
extern struct static_key rps_needed;
/* The default queueing discipline's name; setting it: 0 or -ENOENT. */
void qdisc_get_default(char *name, size_t len);
int qdisc_set_default(const char *name);
/* Reports a device whose complete receive checksum proved wrong. */
void netdev_rx_csum_fault(struct net_device *dev);
/* net/core/dev_xmit.cpp: releases a buffer from any context, hard
 * interrupts included; the NET_TX softirq. */
void __dev_kfree_skb_any(struct sk_buff *skb, enum skb_free_reason reason);
void __dev_kfree_skb_irq(struct sk_buff *skb, enum skb_free_reason reason);
void netif_wake_subqueue(struct net_device *dev, u16 queue_index);
void net_tx_action(struct softirq_action *h);
extern struct static_key egress_needed;
void net_inc_egress_queue(void);
void net_dec_egress_queue(void);
void net_inc_ingress_queue(void);
void net_dec_ingress_queue(void);
void dev_queue_xmit_nit(struct sk_buff *skb, struct net_device *dev);
u16 __skb_tx_hash(const struct net_device *dev, struct sk_buff *skb, unsigned int num_tx_queues);
static inline u16 skb_tx_hash(const struct net_device *dev, struct sk_buff *skb)
{
	return __skb_tx_hash(dev, skb, dev->real_num_tx_queues);
}
struct netdev_queue *netdev_pick_tx(struct net_device *dev, struct sk_buff *skb, void *accel_priv);
__be16 skb_network_protocol(struct sk_buff *skb, int *depth);
netdev_features_t passthru_features_check(struct sk_buff *skb, struct net_device *dev,
					  netdev_features_t features);
netdev_features_t netif_skb_features(struct sk_buff *skb);
int skb_checksum_help(struct sk_buff *skb);
void skb_warn_bad_offload(const struct sk_buff *skb);
int dev_queue_xmit(struct sk_buff *skb);
int dev_queue_xmit_accel(struct sk_buff *skb, void *accel_priv);
bool is_skb_forwardable(const struct net_device *dev, const struct sk_buff *skb);
int __dev_forward_skb(struct net_device *dev, struct sk_buff *skb);
int dev_forward_skb(struct net_device *dev, struct sk_buff *skb);
int dev_loopback_xmit(struct net *net, struct sock *sk, struct sk_buff *skb);
/* Software segmentation: the segment list, null when the packet needs
 * none at this level, or an error pointer. */
struct sk_buff *skb_mac_gso_segment(struct sk_buff *skb, netdev_features_t features);
struct sk_buff *__skb_gso_segment(struct sk_buff *skb, netdev_features_t features, bool tx_path);
static inline struct sk_buff *skb_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	return __skb_gso_segment(skb, features, true);
}

static inline void dev_consume_skb_any(struct sk_buff *skb)
{
	__dev_kfree_skb_any(skb, SKB_REASON_CONSUMED);
}
/* Users of receive time stamps: while any exists, received buffers are
 * stamped. */
void net_enable_timestamp(void);
void net_disable_timestamp(void);
/* net/core/dev_ioctl.cpp: interface ioctls reaching the device layer
 * from a socket, and the per-family writers of the interface list. */
int dev_ioctl(struct net *net, unsigned int cmd, void __user *arg);
void dev_load(struct net *net, const char *name);
typedef int gifconf_func_t(struct net_device *dev, char __user *bufptr, int len);
int register_gifconf(unsigned int family, gifconf_func_t *gifconf);

/* net/core/net-procfs.cpp: /proc/net dev, dev_mcast, softnet_stat,
 * ptype. */
int dev_proc_init(void);

/* net/core/gro.cpp: generic receive offload. */
void dev_add_offload(struct packet_offload *po);
void __dev_remove_offload(struct packet_offload *po);
void dev_remove_offload(struct packet_offload *po);
struct packet_offload *gro_find_receive_by_type(__be16 type);
struct packet_offload *gro_find_complete_by_type(__be16 type);
gro_result_t dev_gro_receive(struct napi_struct *napi, struct sk_buff *skb);
gro_result_t napi_gro_receive(struct napi_struct *napi, struct sk_buff *skb);
struct sk_buff *napi_get_frags(struct napi_struct *napi);
gro_result_t napi_gro_frags(struct napi_struct *napi);
void napi_gro_flush(struct napi_struct *napi, bool flush_old);
void napi_reuse_skb(struct napi_struct *napi, struct sk_buff *skb);
void napi_free_frags(struct napi_struct *napi);
void skb_gro_reset_offset(struct sk_buff *skb);
void gro_pull_from_frag0(struct sk_buff *skb, int grow);
__sum16 __skb_gro_checksum_complete(struct sk_buff *skb);
/* The registered offloads, lowest priority first. */
extern struct list_head offload_base;

/* Whether the features cover checksumming of this network protocol. */
static inline bool can_checksum_protocol(netdev_features_t features, __be16 protocol)
{
	if (features & NETIF_F_HW_CSUM)
		return true;
	switch (protocol) {
	case htons(ETH_P_IP):
		return !!(features & NETIF_F_IP_CSUM);
	case htons(ETH_P_IPV6):
		return !!(features & NETIF_F_IPV6_CSUM);
	case htons(ETH_P_FCOE):
		return !!(features & (1ULL << NETIF_F_FCOE_CRC_BIT));
	default:
		return false;
	}
}

/* Whether the device segments every type in gso_type itself. */
static inline bool net_gso_ok(netdev_features_t features, int gso_type)
{
	netdev_features_t feature = (netdev_features_t)gso_type << NETIF_F_GSO_SHIFT;

	return (features & feature) == feature;
}

/* net/core/dev.cpp: allocation, naming, lookup, registration. */
extern rwlock_t dev_base_lock;
extern struct raw_notifier_head netdev_chain;
extern int dev_boot_phase;
extern struct list_head net_todo_list;
extern wait_queue_head_t netdev_unregistering_wq;
struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name,
				    unsigned char name_assign_type,
				    void (*setup)(struct net_device *), unsigned int txqs,
				    unsigned int rxqs);
static inline struct net_device *alloc_netdev(int sizeof_priv, const char *name,
					      unsigned char name_assign_type,
					      void (*setup)(struct net_device *))
{
	return alloc_netdev_mqs(sizeof_priv, name, name_assign_type, setup, 1, 1);
}
void free_netdev(struct net_device *dev);
void netdev_freemem(struct net_device *dev);
int init_dummy_netdev(struct net_device *dev);
void netdev_set_default_ethtool_ops(struct net_device *dev, const struct ethtool_ops *ops);
bool dev_valid_name(const char *name);
int dev_alloc_name(struct net_device *dev, const char *name);
int dev_get_valid_name(struct net *net, struct net_device *dev, const char *name);
int dev_change_name(struct net_device *dev, const char *newname);
int netdev_get_name(struct net *net, char *name, int ifindex);
struct net_device *__dev_get_by_name(struct net *net, const char *name);
struct net_device *dev_get_by_name_rcu(struct net *net, const char *name);
struct net_device *dev_get_by_name(struct net *net, const char *name);
struct net_device *__dev_get_by_index(struct net *net, int ifindex);
struct net_device *dev_get_by_index_rcu(struct net *net, int ifindex);
struct net_device *dev_get_by_index(struct net *net, int ifindex);
struct net_device *dev_getbyhwaddr_rcu(struct net *net, unsigned short type, const char *ha);
struct net_device *__dev_getfirstbyhwtype(struct net *net, unsigned short type);
struct net_device *dev_getfirstbyhwtype(struct net *net, unsigned short type);
struct net_device *__dev_get_by_flags(struct net *net, unsigned short if_flags,
				      unsigned short mask);
int netdev_refcnt_read(const struct net_device *dev);
void list_netdevice(struct net_device *dev);
void unlist_netdevice(struct net_device *dev);
int dev_new_index(struct net *net);
const char *netdev_drivername(const struct net_device *dev);
const char *netdev_name(const struct net_device *dev);
const char *netdev_reg_state(const struct net_device *dev);
__printf(3, 4) void netdev_printk(const char *level, const struct net_device *dev,
				  const char *format, ...);
__printf(2, 3) void netdev_emerg(const struct net_device *dev, const char *format, ...);
__printf(2, 3) void netdev_alert(const struct net_device *dev, const char *format, ...);
__printf(2, 3) void netdev_crit(const struct net_device *dev, const char *format, ...);
__printf(2, 3) void netdev_err(const struct net_device *dev, const char *format, ...);
__printf(2, 3) void netdev_warn(const struct net_device *dev, const char *format, ...);
__printf(2, 3) void netdev_notice(const struct net_device *dev, const char *format, ...);
__printf(2, 3) void netdev_info(const struct net_device *dev, const char *format, ...);
#define netdev_dbg(dev, fmt, ...) do {                                  \
	if (0)                                                            \
		netdev_printk(KERN_DEBUG, dev, fmt, ##__VA_ARGS__);       \
} while (0)
/* A device-prefixed warning with a stack dump. */
__printf(3, 4) void netdev_warn_on(const struct net_device *dev, const char *file,
				   const char *format, ...);

int register_netdevice(struct net_device *dev);
int register_netdev(struct net_device *dev);
void unregister_netdevice_queue(struct net_device *dev, struct list_head *head);
void unregister_netdevice_many(struct list_head *head);
static inline void unregister_netdevice(struct net_device *dev)
{
	unregister_netdevice_queue(dev, nullptr);
}
void unregister_netdev(struct net_device *dev);
void netdev_run_todo(void);
int register_netdevice_notifier(struct notifier_block *nb);
int unregister_netdevice_notifier(struct notifier_block *nb);
int call_netdevice_notifiers(unsigned long val, struct net_device *dev);
int call_netdevice_notifiers_info(unsigned long val, struct net_device *dev,
				  struct netdev_notifier_info *info);
void synchronize_net(void);
void rollback_registered_many(struct list_head *head);
void rollback_registered(struct net_device *dev);
void net_set_todo(struct net_device *dev);
/* Reports a missing RTNL with the source location and a stack dump. */
void rtnl_assert_failed(const char *file, int line);
#define ASSERT_RTNL() do {                                        \
	if (unlikely(!rtnl_is_locked()))                              \
		rtnl_assert_failed(__FILE__, __LINE__);                   \
} while (0)
int net_dev_init(void);

/* net/core/dev_config.cpp: state and configuration. */
int dev_open(struct net_device *dev);
int __dev_open(struct net_device *dev);
int dev_close(struct net_device *dev);
int dev_close_many(struct list_head *head, bool unlink);
int __dev_close(struct net_device *dev);
int dev_change_flags(struct net_device *dev, unsigned int flags);
int __dev_change_flags(struct net_device *dev, unsigned int flags);
void __dev_notify_flags(struct net_device *dev, unsigned int old_flags, unsigned int gchanges);
unsigned int dev_get_flags(const struct net_device *dev);
int dev_set_promiscuity(struct net_device *dev, int inc);
int dev_set_allmulti(struct net_device *dev, int inc);
void dev_set_rx_mode(struct net_device *dev);
void __dev_set_rx_mode(struct net_device *dev);
int dev_set_mtu(struct net_device *dev, int new_mtu);
int dev_set_mac_address(struct net_device *dev, struct sockaddr *sa);
int dev_set_alias(struct net_device *dev, const char *alias, size_t len);
void dev_set_group(struct net_device *dev, int new_group);
int dev_change_carrier(struct net_device *dev, bool new_carrier);
int dev_change_proto_down(struct net_device *dev, bool proto_down);
int dev_get_phys_port_id(struct net_device *dev, struct netdev_phys_item_id *ppid);
int dev_get_phys_port_name(struct net_device *dev, char *name, size_t len);
int dev_get_iflink(const struct net_device *dev);
int dev_fill_metadata_dst(struct net_device *dev, struct sk_buff *skb);
int dev_change_xdp_fd(struct net_device *dev, int fd);
struct rtnl_link_stats64 *dev_get_stats(struct net_device *dev,
					struct rtnl_link_stats64 *storage);
void netdev_stats_to_stats64(struct rtnl_link_stats64 *stats64,
			     const struct net_device_stats *netdev_stats);
void netif_device_detach(struct net_device *dev);
void netif_device_attach(struct net_device *dev);
void netif_stacked_transfer_operstate(const struct net_device *rootdev, struct net_device *dev);
void netdev_update_features(struct net_device *dev);
void netdev_change_features(struct net_device *dev);
void netdev_features_change(struct net_device *dev);
int __netdev_update_features(struct net_device *dev);
void dev_disable_lro(struct net_device *dev);
netdev_features_t netdev_increment_features(netdev_features_t all, netdev_features_t one,
					    netdev_features_t mask);
void netdev_state_change(struct net_device *dev);
void netdev_notify_peers(struct net_device *dev);
void netdev_bonding_info_change(struct net_device *dev, struct netdev_bonding_info *bonding_info);
void netif_tx_stop_all_queues(struct net_device *dev);
void netif_tx_wake_all_queues(struct net_device *dev);
int dev_change_tx_queue_len(struct net_device *dev, unsigned long new_len);

/* net/core/dev_adjacent.cpp: upper and lower links. */
int netdev_upper_dev_link(struct net_device *dev, struct net_device *upper_dev);
int netdev_master_upper_dev_link(struct net_device *dev, struct net_device *upper_dev,
				 void *upper_priv, void *upper_info);
void netdev_upper_dev_unlink(struct net_device *dev, struct net_device *upper_dev);
bool netdev_has_upper_dev(struct net_device *dev, struct net_device *upper_dev);
struct net_device *netdev_master_upper_dev_get(struct net_device *dev);
struct net_device *netdev_master_upper_dev_get_rcu(struct net_device *dev);
struct net_device *netdev_upper_get_next_dev_rcu(struct net_device *dev, struct list_head **iter);
struct net_device *netdev_all_upper_get_next_dev_rcu(struct net_device *dev,
						     struct list_head **iter);
struct net_device *netdev_lower_get_next(struct net_device *dev, struct list_head **iter);
void *netdev_lower_get_next_private(struct net_device *dev, struct list_head **iter);
void *netdev_lower_get_next_private_rcu(struct net_device *dev, struct list_head **iter);
struct net_device *netdev_all_lower_get_next(struct net_device *dev, struct list_head **iter);
struct net_device *netdev_all_lower_get_next_rcu(struct net_device *dev, struct list_head **iter);
void *netdev_lower_get_first_private_rcu(struct net_device *dev);
void *netdev_lower_dev_get_private(struct net_device *dev, struct net_device *lower_dev);
void *netdev_adjacent_get_private(struct list_head *adj_list);
int dev_get_nest_level(struct net_device *dev);
void netdev_lower_state_changed(struct net_device *lower_dev, void *lower_state_info);
int netdev_default_l2upper_neigh_construct(struct net_device *dev, struct neighbour *n);
void netdev_default_l2upper_neigh_destroy(struct net_device *dev, struct neighbour *n);
void netdev_adjacent_rename_links(struct net_device *dev, char *oldname);
void netdev_adjacent_add_links(struct net_device *dev);
void netdev_adjacent_del_links(struct net_device *dev);
/* The number of devices anywhere above dev (for the unregistration
 * warning). */
bool netdev_has_any_upper_dev(struct net_device *dev);

/* net/core/dev_netns.cpp: namespace moves, tables, boot settings. */
int dev_change_net_namespace(struct net_device *dev, struct net *net, const char *pat);
struct hlist_head *netdev_create_hash(void);
int netdev_boot_setup(char *str);
int netdev_boot_setup_check(struct net_device *dev);
unsigned long netdev_boot_base(const char *prefix, int unit);
int netdev_ns_init(void);

/* net/core/dev_addr_lists.cpp: hardware address lists. */
void __hw_addr_init(struct netdev_hw_addr_list *list);
int __hw_addr_add_ex(struct netdev_hw_addr_list *list, const unsigned char *addr, int addr_len,
		     unsigned char addr_type, bool global, bool sync, int sync_count);
int __hw_addr_create_ex(struct netdev_hw_addr_list *list, const unsigned char *addr,
			int addr_len, unsigned char addr_type, bool global, bool sync);
int __hw_addr_del_ex(struct netdev_hw_addr_list *list, const unsigned char *addr, int addr_len,
		     unsigned char addr_type, bool global, bool sync);
int __hw_addr_del_entry(struct netdev_hw_addr_list *list, struct netdev_hw_addr *ha,
			bool global, bool sync);
void __hw_addr_flush(struct netdev_hw_addr_list *list);
int __hw_addr_sync(struct netdev_hw_addr_list *to_list, struct netdev_hw_addr_list *from_list,
		   int addr_len);
int __hw_addr_sync_multiple(struct netdev_hw_addr_list *to_list,
			    struct netdev_hw_addr_list *from_list, int addr_len);
void __hw_addr_unsync(struct netdev_hw_addr_list *to_list, struct netdev_hw_addr_list *from_list,
		      int addr_len);
int __hw_addr_sync_dev(struct netdev_hw_addr_list *list, struct net_device *dev,
		       int (*sync)(struct net_device *, const unsigned char *),
		       int (*unsync)(struct net_device *, const unsigned char *));
void __hw_addr_unsync_dev(struct netdev_hw_addr_list *list, struct net_device *dev,
			  int (*unsync)(struct net_device *, const unsigned char *));
int dev_addr_init(struct net_device *dev);
void dev_addr_flush(struct net_device *dev);
int dev_addr_add(struct net_device *dev, const unsigned char *addr, unsigned char addr_type);
int dev_addr_del(struct net_device *dev, const unsigned char *addr, unsigned char addr_type);
void dev_uc_init(struct net_device *dev);
void dev_mc_init(struct net_device *dev);
int dev_uc_add(struct net_device *dev, const unsigned char *addr);
int dev_uc_add_excl(struct net_device *dev, const unsigned char *addr);
int dev_uc_del(struct net_device *dev, const unsigned char *addr);
int dev_mc_add(struct net_device *dev, const unsigned char *addr);
int dev_mc_add_global(struct net_device *dev, const unsigned char *addr);
int dev_mc_add_excl(struct net_device *dev, const unsigned char *addr);
int dev_mc_del(struct net_device *dev, const unsigned char *addr);
int dev_mc_del_global(struct net_device *dev, const unsigned char *addr);
int dev_uc_sync(struct net_device *to, struct net_device *from);
int dev_uc_sync_multiple(struct net_device *to, struct net_device *from);
void dev_uc_unsync(struct net_device *to, struct net_device *from);
int dev_mc_sync(struct net_device *to, struct net_device *from);
int dev_mc_sync_multiple(struct net_device *to, struct net_device *from);
void dev_mc_unsync(struct net_device *to, struct net_device *from);
void dev_uc_flush(struct net_device *dev);
void dev_mc_flush(struct net_device *dev);

/* net/core/link_watch.cpp. */
void linkwatch_fire_event(struct net_device *dev);
void linkwatch_init_dev(struct net_device *dev);
void linkwatch_forget_dev(struct net_device *dev);
void linkwatch_run_queue(void);

/* net/core/net-sysfs.cpp. */
int netdev_kobject_init(void);
int netdev_register_kobject(struct net_device *dev);
void netdev_unregister_kobject(struct net_device *dev);
int net_rx_queue_update_kobjects(struct net_device *dev, int old_num, int new_num);
int netdev_queue_update_kobjects(struct net_device *dev, int old_num, int new_num);
int netdev_class_create_file_ns(const struct class_attribute *class_attr, const void *ns);
void netdev_class_remove_file_ns(const struct class_attribute *class_attr, const void *ns);

/* net/sched/sch_generic.cpp: carrier, activation and the watchdog. */
void netif_carrier_on(struct net_device *dev);
void netif_carrier_off(struct net_device *dev);
void __netdev_watchdog_up(struct net_device *dev);
unsigned long dev_trans_start(struct net_device *dev);
void dev_init_scheduler(struct net_device *dev);
void dev_activate(struct net_device *dev);
void dev_deactivate(struct net_device *dev);
void dev_deactivate_many(struct list_head *head);
void dev_shutdown(struct net_device *dev);
void netif_tx_lock(struct net_device *dev);
void netif_tx_unlock(struct net_device *dev);
void netif_tx_lock_bh(struct net_device *dev);
void netif_tx_unlock_bh(struct net_device *dev);

void __netif_schedule(struct Qdisc *q);
void netif_schedule_queue(struct netdev_queue *txq);
void netif_tx_wake_queue(struct netdev_queue *txq);
struct sk_buff *validate_xmit_skb_list(struct sk_buff *skb, struct net_device *dev);
struct sk_buff *dev_hard_start_xmit(struct sk_buff *skb, struct net_device *dev,
				    struct netdev_queue *txq, int *ret);
/* net/core/dev_xps.cpp: active queue counts, ingress queue, steering. */
void netif_reset_xps_queues_gt(struct net_device *dev, u16 index);
int netif_set_xps_queue(struct net_device *dev, const struct cpumask *mask, u16 index);
bool netif_xps_queue_has_cpu(struct net_device *dev, u16 index, unsigned int cpu);
struct xps_map *remove_xps_queue(struct xps_dev_maps *dev_maps, int cpu, u16 index);
int netif_set_real_num_tx_queues(struct net_device *dev, unsigned int txq);
int netif_set_real_num_rx_queues(struct net_device *dev, unsigned int rxq);
struct netdev_queue *dev_ingress_queue_create(struct net_device *dev);
/* Not built yet (placeholders): netpoll, ethtool. */
void flush_backlog(void *arg);
void netpoll_poll_disable(struct net_device *dev);
void netpoll_poll_enable(struct net_device *dev);
/* The link speed (Mbit/s, or -1) and duplex the driver reports. */
int __ethtool_get_link_ksettings(struct net_device *dev, u32 *speed, u8 *duplex);
KOVRA_END_DECLS

#endif
