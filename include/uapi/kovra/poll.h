/* Poll event bits.  C libraries define the same names with the same
 * values; theirs are kept when present. */
#ifndef UAPI_KOVRA_POLL_H
#define UAPI_KOVRA_POLL_H

#ifndef POLLIN
#define POLLIN		0x0001
#define POLLPRI		0x0002
#define POLLOUT		0x0004
#define POLLERR		0x0008
#define POLLHUP		0x0010
#define POLLNVAL	0x0020
#define POLLRDNORM	0x0040
#define POLLRDBAND	0x0080
#define POLLWRNORM	0x0100
#define POLLWRBAND	0x0200
#define POLLMSG		0x0400
#define POLLRDHUP	0x2000
#endif

#endif
