/* Wireless extensions: their ioctls and their /proc/net file. */
#ifndef KOVRA_WIRELESS_H
#define KOVRA_WIRELESS_H

#include <kovra/types.h>

struct net;
struct ifreq;

KOVRA_BEGIN_DECLS
/* A wireless-extension ioctl with the record as the device layer read
 * it. */
int wext_handle_ioctl(struct net *net, struct ifreq *ifr, unsigned int cmd, void __user *arg);
int wext_proc_init(struct net *net);
void wext_proc_exit(struct net *net);
KOVRA_END_DECLS

#endif
