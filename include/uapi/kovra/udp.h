/* UDP socket options as user space meets them. */
#ifndef _UAPI_KOVRA_UDP_H
#define _UAPI_KOVRA_UDP_H

/* Option levels: UDP and UDP-Lite (their protocol numbers). */
#define SOL_UDP		17
#define SOL_UDPLITE	136

#define UDP_CORK		1
#define UDPLITE_SEND_CSCOV	10
#define UDPLITE_RECV_CSCOV	11
#define UDP_ENCAP		100
#define UDP_NO_CHECK6_TX	101
#define UDP_NO_CHECK6_RX	102

/* Kinds of UDP_ENCAP. */
#define UDP_ENCAP_ESPINUDP_NON_IKE	1
#define UDP_ENCAP_ESPINUDP		2
#define UDP_ENCAP_L2TPINUDP		3

#endif
