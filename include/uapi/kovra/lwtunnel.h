/* Lightweight-tunnel encapsulation types of route messages (RTA_ENCAP_TYPE). */
#ifndef _UAPI_KOVRA_LWTUNNEL_H
#define _UAPI_KOVRA_LWTUNNEL_H

enum lwtunnel_encap_types {
	LWTUNNEL_ENCAP_NONE,
	LWTUNNEL_ENCAP_MPLS,
	LWTUNNEL_ENCAP_IP,
	LWTUNNEL_ENCAP_ILA,
	LWTUNNEL_ENCAP_IP6,
	__LWTUNNEL_ENCAP_MAX,
};

#define LWTUNNEL_ENCAP_MAX (__LWTUNNEL_ENCAP_MAX - 1)

#endif
